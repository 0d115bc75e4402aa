// The main window: its procedure, creation and destruction.
#include <windowsx.h>

#include "app/shell/ContextMode.h"
#include "app/shell/Meter.h"
#include "app/win/Hushnet.h"
#include "app/win/SystemProxy.h"
#include "platform/Registry.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"

// Starts the timer thread before trying to listen, so a false return leaves that thread running.
// WindowProc turns false into -1, CreateWindowExA then yields null, and startUp stops the timer
// itself.
bool Hushnet_OnCreate(HWND window, LPCREATESTRUCTA) {
    startTimerThread();
    return startListening();
}

void Hushnet_OnDestroy(HWND window) {
    stopTimerThread();
    if (contextMode & CM_SAVE_POSITION) {
        RECT r;
        GetWindowRect(window, &r);
        reg::Key key;
        if (key.create(kSettingsKey)) {
            key.writeDword("window x", uint32_t(r.left));
            key.writeDword("window y", uint32_t(r.top));
            key.writeDword("window w", uint32_t(r.right - r.left));
            key.writeDword("window h", uint32_t(r.bottom - r.top));
        }
    }
    // The icon goes while its window still exists: a tray may drop the
    // icons of destroyed windows by itself and then refuse (or be slow to
    // answer) a later removal.
    removeTrayIcon();
    stopListening();
    // The user's own proxy settings, as they were before this start.
    restoreSystemProxy();
    PostQuitMessage(0);
}

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        return Hushnet_OnCreate(window, reinterpret_cast<LPCREATESTRUCTA>(lParam)) ? 0 : -1;
    case WM_DESTROY:
        Hushnet_OnDestroy(window);
        return 0;
    case WM_SIZE:
        return 0;
    case WM_PAINT:
        Hushnet_OnPaint(window);
        return 0;
    case WM_CONTEXTMENU:
        Hushnet_OnContextMenu(window, reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam),
                              GET_Y_LPARAM(lParam));
        return 0;
    case WM_COMMAND:
        Hushnet_OnCommand(window, LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        Hushnet_OnLButtonDown(window, true, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam),
                              UINT(wParam));
        return 0;
    case WM_RBUTTONDOWN:
        Hushnet_OnRButtonDown(window, false, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam),
                              UINT(wParam));
        return 0;
    case WM_RBUTTONUP:
        Hushnet_OnRButtonUp(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), UINT(wParam));
        return 0;
    case WM_ENDSESSION:
        // Signing out ends the process without WM_DESTROY: the user's own
        // proxy settings go back now, as on Close.
        if (wParam) restoreSystemProxy();
        return 0;
    case WM_SETTINGCHANGE:
        // The caption fonts may have changed.
        releaseHistoryFont();
        return DefWindowProcA(window, msg, wParam, lParam);
    case WM_HUSHNET_STATUS:
        Hushnet_OnStatus(window);
        return 0;
    case WM_HUSHNET_HISTORY:
        Hushnet_OnHistory(window);
        return 0;
    case WM_TRAY_MOUSE:
        Hushnet_OnTrayMouse(window, UINT(lParam), UINT(wParam));
        return 0;
    default:
        return DefWindowProcA(window, msg, wParam, lParam);
    }
}
