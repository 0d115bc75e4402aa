// The Privacy page: which identifying headers are removed, and the Via:
// header sent.
#pragma once

#include "app/win/pages/Dialog.h"

class PrivacyDialogPage : public DialogPage {
public:
    PrivacyDialogPage();
    void save() override;
    void load() override;
    void enable(HWND page) override;
    void command(HWND page, int id, HWND control, unsigned notification) override;
    int apply(HWND page, int id, NMHDR* header) override;
    int init(HWND page, HWND focus, LPARAM param) override;
};

extern PrivacyDialogPage privacyDlg;
