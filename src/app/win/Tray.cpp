// The tray icon and the status text's two places on Windows: the tooltip
// and the main window's title, which always read the same.
#include <cstdio>
#include <cstring>

#include "app/shell/Shell.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"

NOTIFYICONDATAA nid;
TrayResults trayResults;

HICON iconFor(StatusIcon icon) {
    switch (icon) {
    case iconBusy:
        return hIconBusy;
    case iconStall:
        return hIconStall;
    default:
        return hIconIdle;
    }
}

namespace {
bool iconAdded = false;
}  // namespace

void addTrayIcon(HWND window) {
    NOTIFYICONDATAA copy;
    {
        // The timer thread already runs and composes into the same record.
        Critical guard(csCount);
        memset(&nid, 0, sizeof nid);
        // The ANSI record with a 64-character tip, in its 64-bit layout.
        nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
        nid.hWnd = window;
        nid.uID = ID_TRAY_ICON;
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = WM_TRAY_MOUSE;
        nid.hIcon = hIconIdle;
        nid.szTip[0] = 0;
        copy = nid;
    }
    // Without a window (the port could not be opened) an icon could never
    // be clicked: none is shown, and none is left behind.
    if (!window) {
        trayResults.added = FALSE;
        return;
    }
    iconAdded = Shell_NotifyIconA(NIM_ADD, &copy) != FALSE;
    trayResults.added = iconAdded;
}

void removeTrayIcon() {
    if (!iconAdded) return;
    NOTIFYICONDATAA copy;
    {
        Critical guard(csCount);
        copy = nid;
    }
    iconAdded = false;
    trayResults.deleted = Shell_NotifyIconA(NIM_DELETE, &copy);
}

namespace {
// The newest status composed on any thread, waiting for the window thread
// to show it (under csCount). A burst of connections changes it many times
// and posts one message: `posted` stays set until the window thread takes
// the text.
struct PendingStatus {
    char text[kStatusTextSize] = "";
    StatusIcon icon = iconIdle;
    bool posted = false;
} pending;

bool onThreadOf(HWND window) {
    return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}
}  // namespace

void publishStatus(const char* text, StatusIcon icon, bool own) {
    HWND window;
    bool post;
    {
        Critical guard(csCount);
        snprintf(pending.text, sizeof pending.text, "%s", text);
        pending.icon = icon;
        window = hwnd;
        post = window && !pending.posted;
        if (post) pending.posted = true;
    }
    // Ticks that come before the window exists have no effect.
    if (!window) return;
    // The window's own thread (start-up, the menu, the pages) shows its own
    // change at once. Any other thread only posts: the tip and title calls
    // wait for the window thread (and the tray), and no worker may wait for
    // it. Texts the window thread composes again for the workers' reports
    // are posted too: under load more reports come in during each tray call,
    // and showing each would keep the window thread composing.
    if (own && onThreadOf(window)) {
        Hushnet_OnStatus(window);
        return;
    }
    if (post && !PostMessageA(window, WM_HUSHNET_STATUS, 0, 0)) {
        Critical guard(csCount);
        pending.posted = false;  // the window is gone or its queue full
    }
}

void Hushnet_OnStatus(HWND window) {
    NOTIFYICONDATAA copy;
    {
        Critical guard(csCount);
        snprintf(nid.szTip, kStatusTextSize, "%s", pending.text);
        nid.hIcon = iconFor(pending.icon);
        pending.posted = false;
        copy = nid;
    }
    // Before the icon exists (start-up) only the title changes.
    if (copy.hWnd) trayResults.modified = Shell_NotifyIconA(NIM_MODIFY, &copy);
    SetWindowTextA(window, copy.szTip);
}
