// The Lists page: the subscribed block lists (name, rules, last update)
// with Add..., Remove and Update now, and the allowed sites. Each button
// acts at once (a list is fetched when it is added; Update now runs in the
// background and reports when it is done); there is nothing for OK or
// Apply to keep.
#pragma once

#include <windows.h>

#include "app/win/pages/Dialog.h"

class ListsDialogPage : public DialogPage {
public:
    ListsDialogPage();
    void command(HWND page, int id, HWND control, unsigned notification) override;
    int init(HWND page, HWND focus, LPARAM param) override;
    void enable(HWND page) override;
    void exit() override;

    // The lists and allowed sites as stored, into the page's boxes.
    void fill(HWND page);
    // The same on the open page, if it is open (a list added elsewhere).
    void refresh();

    HWND myHwnd = nullptr;  // the page window while it is open
};

extern ListsDialogPage listsDlg;
