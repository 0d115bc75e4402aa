// The Advanced page: internal gopher images, local copies, no-cache.
#pragma once

#include "app/win/pages/Dialog.h"

class AdvancedDialogPage : public DialogPage {
public:
    AdvancedDialogPage();
    void save() override;
    void load() override;
    void enable(HWND page) override;
    int apply(HWND page, int id, NMHDR* header) override;
    int init(HWND page, HWND focus, LPARAM param) override;
};

extern AdvancedDialogPage advancedDlg;
