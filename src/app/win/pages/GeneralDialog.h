// The General page: filtering on/off, the listening port, the upstream
// proxy and the tunnel for CONNECT requests.
#pragma once

#include "app/win/pages/Dialog.h"

class GeneralDialogPage : public DialogPage {
public:
    GeneralDialogPage();
    void save() override;
    void load() override;
    void enable(HWND page) override;
    int apply(HWND page, int id, NMHDR* header) override;
    int init(HWND page, HWND focus, LPARAM param) override;
    void exit() override;
};

extern GeneralDialogPage generalDlg;
// The General page's window while it exists, null otherwise. The tray
// menu's Enable command marks this page changed through it.
extern HWND generalWnd;
