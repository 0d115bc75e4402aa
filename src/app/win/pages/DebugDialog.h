// The two Debug pages: the contextMode bits (radio groups on "Debug 0",
// check boxes on "Debug 1") and autoRetry. One class; each page shows and
// stores whichever controls its template holds.
#pragma once

#include "app/win/pages/Dialog.h"

class DebugDialogPage : public DialogPage {
public:
    explicit DebugDialogPage(uint16_t dialog);
    void save() override;
    void load() override;
    void command(HWND page, int id, HWND control, unsigned notification) override;
    int apply(HWND page, int id, NMHDR* header) override;
    int init(HWND page, HWND focus, LPARAM param) override;
};

extern DebugDialogPage debugDlg0;
extern DebugDialogPage debugDlg1;
