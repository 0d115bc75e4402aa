// The main module of the Windows program: its process-wide objects (the
// main window, the tray icon record and icons, the instance), the start-up
// and shutdown steps, and the handlers of the main window's messages.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>

#include "app/shell/StatusText.h"

// The tray icon's callback message.
const UINT WM_TRAY_MOUSE = WM_USER + 0x101;
// Posted by other threads to the main window: a new status text, or new
// history lines, are waiting to be shown (one message for any number).
const UINT WM_HUSHNET_STATUS = WM_APP + 1;
const UINT WM_HUSHNET_HISTORY = WM_APP + 2;

extern HINSTANCE hInst;       // the module instance (icons, templates)
extern HWND hwnd;             // the main window; null until it exists
extern NOTIFYICONDATAA nid;   // the one tray icon record (under csCount)
extern HICON hIconBusy, hIconIdle, hIconStall;

// The whole program: start-up, message loop, shutdown. The exit code is
// the quit message's (0), or 1 when the sockets library is not usable.
int HushnetMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, const char* cmdLine, int nCmdShow);

// The three phases of HushnetMain, separately for in-process tests.
// Start-up up to the first status text; false when the sockets library is
// not usable (nothing has been created then).
bool startUp(HINSTANCE hInstance, HINSTANCE hPrevInstance, const char* cmdLine, int nCmdShow);
// Gets and dispatches messages until the quit message; returns its wParam.
int messageLoop();
// After the loop: releases the active filters, the sockets guard, the tray
// icon and the icons. Process-wide objects that running workers may still
// use (locks, settings, the filter list they hold) stay alive.
void shutDown();

// The command line's optional hexadecimal number (at most 8 digits, leading
// blanks skipped); 0 when nothing converts.
uint32_t commandLineMode(const char* cmdLine);

// The main window's extended style for a contextMode.
DWORD mainWindowExStyle(uint32_t mode);

// Window procedure and the main window's handlers.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool Hushnet_OnCreate(HWND hwnd, LPCREATESTRUCTA createStruct);
void Hushnet_OnDestroy(HWND hwnd);
void Hushnet_OnPaint(HWND hwnd);
void Hushnet_OnTrayMouse(HWND hwnd, UINT msg, UINT id);
void Hushnet_OnRButtonDown(HWND hwnd, bool doubleClick, int x, int y, UINT keyFlags);
void Hushnet_OnRButtonUp(HWND hwnd, int x, int y, UINT keyFlags);
void Hushnet_OnContextMenu(HWND hwnd, HWND clickedWindow, int x, int y);
void Hushnet_OnLButtonDown(HWND hwnd, bool doubleClick, int x, int y, UINT keyFlags);
void Hushnet_OnCommand(HWND hwnd, int id, HWND control, UINT notification);

// The tray menu.
void DoPopupMenu(HWND window, int x, int y);
void MenuAddString(HMENU menu, const char* text, UINT id, UINT state, UINT type);
void MenuAddSeparator(HMENU menu);

// Filtering on or off; recomposes the status at once.
void Enable(int e);
// Applies the window bits of contextMode to the live main window.
void NewContextMode();

// The tray icon: fills `nid` (start-up) and adds the icon when there is a
// main window; removes it (once) when the window is destroyed, or at
// shutdown when that did not happen. The results of the last Shell_NotifyIcon calls are kept
// for tests (there may be no tray to look at).
void addTrayIcon(HWND window);
void removeTrayIcon();
struct TrayResults {
    std::atomic<BOOL> added{FALSE};     // NIM_ADD
    std::atomic<BOOL> modified{FALSE};  // the last NIM_MODIFY
    std::atomic<BOOL> deleted{FALSE};   // NIM_DELETE
};
extern TrayResults trayResults;
// The Windows status sink: keeps the newest status text and icon for the
// window thread, which shows them in the tray tip, icon and title (at once
// when that thread's own change; otherwise through WM_HUSHNET_STATUS, one
// message for a burst, so the caller never waits for the window thread).
void publishStatus(const char* text, StatusIcon icon, bool own);
void Hushnet_OnStatus(HWND hwnd);
HICON iconFor(StatusIcon icon);

// The request history. The Windows history sink adds the line and draws
// it at once on the window thread; other threads leave the drawing to the
// window thread (WM_HUSHNET_HISTORY).
void drawNewHistoryLine(const char* text);
void Hushnet_OnHistory(HWND hwnd);
void ShowText(HWND hwnd, HDC hDC, int scroll, int paint);
// Drops the history's kept font: the system's fonts changed (it is made
// again at the next draw), or at shutdown.
void releaseHistoryFont();
