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

void publishStatus(const char* text, StatusIcon icon) {
    NOTIFYICONDATAA copy;
    HWND window;
    {
        Critical guard(csCount);
        snprintf(nid.szTip, kStatusTextSize, "%s", text);
        nid.hIcon = iconFor(icon);
        copy = nid;
        window = hwnd;
    }
    // Ticks that come before the icon or the window exist have no effect.
    if (copy.hWnd) trayResults.modified = Shell_NotifyIconA(NIM_MODIFY, &copy);
    // From a worker this waits for the GUI thread: no lock is held here.
    if (window) SetWindowTextA(window, copy.szTip);
}
