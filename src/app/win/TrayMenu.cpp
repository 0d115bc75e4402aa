// The tray menu and the mouse paths that lead to it. Which message a right
// click on the tray icon turns into, which window opens the menu, where it
// opens, the focus steps around it and the tracking call are all chosen by
// contextMode at each click.
#include <cstdio>
#include <cstring>

#include "app/shell/ContextMode.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/pages/Controls.h"
#include "app/win/pages/Dialog.h"
#include "app/win/pages/GeneralDialog.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {
// Delivers a message to the main window by send or post, as the mode says.
void deliver(UINT msg, WPARAM wParam, LPARAM lParam) {
    // SendMessageA runs the handler before it returns, so when that handler opens the menu, the
    // tray handler is held until the menu has closed. PostMessageA only queues the message and
    // returns at once.
    if (contextMode & CM_TRAY_SEND)
        SendMessageA(hwnd, msg, wParam, lParam);
    else
        PostMessageA(hwnd, msg, wParam, lParam);
}

// Each coordinate keeps just its low 16 bits: x = -5 travels as 0xFFFB, and the receiver has to
// widen it as a signed short to get -5 back. Such values occur on monitors left of or above the
// primary one.
LPARAM pointParam(POINT p) { return MAKELPARAM(WORD(p.x), WORD(p.y)); }

// Brings a window to the foreground or gives it the keyboard focus.
void target(HWND window) {
    if (contextMode & CM_SET_FOREGROUND)
        SetForegroundWindow(window);
    else
        SetFocus(window);
}
}  // namespace

void Hushnet_OnTrayMouse(HWND window, UINT msg, UINT) {
    if (msg == WM_RBUTTONUP) {
        POINT p;
        if (contextMode & CM_GETMESSAGEPOS) {
            // This is where the pointer was when the message was generated, while GetCursorPos
            // tells where it is now. The casts to short keep negative coordinates negative.
            DWORD pos = GetMessagePos();
            p.x = short(LOWORD(pos));
            p.y = short(HIWORD(pos));
        } else {
            GetCursorPos(&p);
        }
        switch (contextMode & CM_TRAY_MASK) {
        case CM_TRAY_RBUTTONDOWN:
            // Button messages carry client coordinates of the window that receives them. The
            // button handlers undo this with ClientToScreen, so the menu still opens at the click.
            // WM_CONTEXTMENU below carries screen coordinates and needs no conversion.
            ScreenToClient(hwnd, &p);
            deliver(WM_RBUTTONDOWN, 0, pointParam(p));
            break;
        case CM_TRAY_RBUTTONUP:
            ScreenToClient(hwnd, &p);
            deliver(WM_RBUTTONUP, 0, pointParam(p));
            break;
        case CM_TRAY_CONTEXTMENU:
            deliver(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), pointParam(p));
            break;
        case CM_TRAY_POPUP:
            // Opens the menu directly, so the CM_MENU_ON_MASK choice tested by the window's own
            // handlers plays no part here.
            DoPopupMenu(hwnd, p.x, p.y);
            break;
        }
    } else if (msg == WM_LBUTTONDBLCLK) {
        Properties(window);
    }
}

void Hushnet_OnRButtonDown(HWND window, bool, int x, int y, UINT) {
    // The whole field is compared, so a button handler stays silent unless its own value is
    // selected, and one click cannot open the menu on both the press and the release.
    if ((contextMode & CM_MENU_ON_MASK) != CM_MENU_ON_RBUTTONDOWN) return;
    POINT p = {x, y};
    ClientToScreen(window, &p);
    DoPopupMenu(window, p.x, p.y);
}

void Hushnet_OnRButtonUp(HWND window, int x, int y, UINT) {
    if ((contextMode & CM_MENU_ON_MASK) != CM_MENU_ON_RBUTTONUP) return;
    POINT p = {x, y};
    ClientToScreen(window, &p);
    DoPopupMenu(window, p.x, p.y);
}

void Hushnet_OnContextMenu(HWND window, HWND clickedWindow, int x, int y) {
    uint32_t mode = contextMode & CM_MENU_ON_MASK;
    // A bit test, not the equality used by the button handlers, because the next line still has to
    // tell the clicked-window variant from the plain one.
    if (!(mode & CM_MENU_ON_CONTEXTMENU)) return;
    DoPopupMenu(mode == CM_MENU_ON_CONTEXTMENU_CLICKED ? clickedWindow : window, x, y);
}

void Hushnet_OnLButtonDown(HWND window, bool doubleClick, int, int, UINT) {
    if (doubleClick) Properties(window);
}

void MenuAddString(HMENU menu, const char* text, UINT id, UINT state, UINT type) {
    MENUITEMINFOA mii;
    memset(&mii, 0, sizeof mii);
    mii.cbSize = sizeof mii;
    // The submenu, check mark and data fields are declared valid but stay zero from the memset,
    // which means no submenu, the default check mark and no data.
    mii.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA;
    mii.fType = type;
    mii.fState = state;
    mii.wID = id;
    mii.dwTypeData = const_cast<char*>(text);
    mii.cch = UINT(strlen(text));
    // With TRUE the second argument is a position, and the item count is one past the last item,
    // so the new item is appended.
    InsertMenuItemA(menu, UINT(GetMenuItemCount(menu)), TRUE, &mii);
}

void MenuAddSeparator(HMENU menu) {
    MENUITEMINFOA mii;
    memset(&mii, 0, sizeof mii);
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_TYPE;
    mii.fType = MFT_SEPARATOR;
    InsertMenuItemA(menu, UINT(GetMenuItemCount(menu)), TRUE, &mii);
}

void DoPopupMenu(HWND window, int x, int y) {
    // One copy serves the whole call. Messages are still handled while the menu is open and may
    // change contextMode; rereading it could restore a focus that was never saved.
    uint32_t mode = contextMode;
    POINT at = {x, y};
    // A value without a case leaves the caller's screen point as it is.
    switch (mode & CM_POS_MASK) {
    case CM_POS_MAIN_WINDOW:
        at.x = at.y = 0;
        ClientToScreen(hwnd, &at);
        break;
    case CM_POS_PARAM_WINDOW:
        at.x = at.y = 0;
        ClientToScreen(window, &at);
        break;
    case CM_POS_256:
        at.x = at.y = 256;
        break;
    }

    HMENU menu = CreatePopupMenu();
    MenuAddString(menu, "Hushnet &Properties...", IDM_PROPERTIES, MFS_DEFAULT, MFT_STRING);
    MenuAddString(menu, "&Enable", IDM_ENABLE, enabled ? MFS_CHECKED : 0, MFT_STRING);
    MenuAddSeparator(menu);
    MenuAddString(menu, "&About Hushnet...", IDM_ABOUT, 0, MFT_STRING);
    MenuAddString(menu, "Hushnet &Help", IDM_HELP, 0, MFT_STRING);
    MenuAddSeparator(menu);
    MenuAddString(menu, "&Close", IDM_CLOSE, 0, MFT_STRING);

    // GetFocus yields null when no window of this thread has the focus; that null is then handed
    // to target() after the menu closes.
    HWND saved = (mode & CM_SAVE_FOCUS) ? GetFocus() : nullptr;
    switch (mode & CM_FOCUS_MASK) {
    case CM_FOCUS_PARAM:
        target(window);
        break;
    case CM_FOCUS_GLOBAL:
        target(hwnd);
        break;
    case CM_FOCUS_NULL:
        target(nullptr);
        break;
    }

    const UINT flags = TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON;
    // Without TPM_RETURNCMD the result tells only success or failure. The choice arrives as
    // WM_COMMAND at hwnd, even when another window was passed in, and ends in Hushnet_OnCommand.
    BOOL ok = (mode & CM_TRACKPOPUPMENU)
                  ? TrackPopupMenu(menu, flags, at.x, at.y, 0, hwnd, nullptr)
                  : TrackPopupMenuEx(menu, flags, at.x, at.y, hwnd, nullptr);
    if (!ok) {
        char text[64];
        snprintf(text, sizeof text, "menu error=0x%x", unsigned(GetLastError()));
        MessageBoxA(nullptr, text, "Hushnet", MB_OK);
    }
    // A message posted after tracking makes the window's thread switch complete, so that the next
    // menu does not vanish as soon as it opens.
    if (mode & CM_POST_NULL) PostMessageA(hwnd, WM_NULL, 0, 0);
    if (mode & CM_SAVE_FOCUS) target(saved);
    DestroyMenu(menu);
}

void Hushnet_OnCommand(HWND window, int id, HWND, UINT) {
    switch (id) {
    case IDM_PROPERTIES:
        Properties(window);
        break;
    case IDM_ENABLE:
        Enable(!enabled);
        // The General page shows "Enabled": let its Apply follow.
        if (hPropWnd && generalWnd) markChanged(generalWnd);
        break;
    case IDM_CLOSE:
        DestroyWindow(window);
        break;
    case IDM_ABOUT:
        MessageBoxA(window, "Hushnet version " HUSHNET_RELEASE_LINE, "Hushnet", MB_ICONINFORMATION | MB_OK);
        break;
    case IDM_HELP:
        DialogPage::LoadPage("hushnet.html");
        break;
    }
}

// The variable is set before publishSettings so that what is published already holds the new
// value.
void Enable(int e) {
    enabled = e;
    publishSettings();
    ConnectCount::show();
}

void NewContextMode() {
    uint32_t mode = contextMode;
    // The window is hidden before its extended style changes, since the taskbar takes up such a
    // change when the window is next shown.
    ShowWindow(hwnd, SW_HIDE);
    UpdateWindow(hwnd);
    SetWindowLongPtrA(hwnd, GWL_EXSTYLE, LONG_PTR(mainWindowExStyle(mode)));
    bool show = (mode & CM_SHOW_WINDOW) != 0;
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
    // SWP_FRAMECHANGED makes the system apply the style set above.
    SetWindowPos(hwnd, (mode & CM_TOPMOST) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED |
                     (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    if (show) {
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    }
}
