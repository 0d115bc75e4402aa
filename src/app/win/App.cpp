// Start-up and shutdown of the Windows program.
#include <cstdio>
#include <cstring>

#include "app/shell/ContextMode.h"
#include "app/shell/ListUpdater.h"
#include "app/shell/Meter.h"
#include "app/shell/Shell.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/SystemProxy.h"
#include "app/win/pages/Dialog.h"
#include "filters/Filter.h"
#include "net/sock.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

HINSTANCE hInst;
HWND hwnd;
HICON hIconBusy, hIconIdle, hIconStall;

namespace {
const char kClassName[] = "Hushnet";

// The sockets guard taken at start-up and released at shutdown.
WinSock* winSock = nullptr;

HICON loadSmallIcon(int id) {
    return static_cast<HICON>(LoadImageA(hInst, MAKEINTRESOURCEA(id), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), 0));
}

void registerWindowClass() {
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = hInst;
    wc.hIcon = LoadIconA(hInst, MAKEINTRESOURCEA(IDI_HUSHNET));
    wc.hIconSm = loadSmallIcon(IDI_IDLE);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExA(&wc);  // a second registration (tests) fails harmlessly
}

// Each value that cannot be read keeps its default.
void loadWindowPosition(RECT* r) {
    reg::Key key;
    if (!key.open(kSettingsKey)) return;
    uint32_t v;
    if (key.readDword("window x", &v)) r->left = LONG(v);
    if (key.readDword("window y", &v)) r->top = LONG(v);
    if (key.readDword("window w", &v)) r->right = LONG(v);
    if (key.readDword("window h", &v)) r->bottom = LONG(v);
}
}  // namespace

uint32_t commandLineMode(const char* cmdLine) {
    unsigned value = 0;
    if (!cmdLine || sscanf(cmdLine, "%8x", &value) != 1) return 0;
    return value;
}

DWORD mainWindowExStyle(uint32_t mode) {
    DWORD ex = WS_EX_CONTROLPARENT;
    if (mode & CM_TOPMOST) ex |= WS_EX_TOPMOST;
    if (mode & CM_TOOL_WINDOW) ex |= WS_EX_TOOLWINDOW;
    return ex;
}

bool startUp(HINSTANCE hInstance, HINSTANCE hPrevInstance, const char* cmdLine, int nCmdShow) {
    // The program's path (the help and images folders and the default
    // filter file lie beside it).
    char program[sizeof gfullfilename];
    if (!plat::programFile(program, sizeof program)) program[0] = 0;
    hInst = hInstance;
    if (!hPrevInstance) registerWindowClass();
    hIconBusy = loadSmallIcon(IDI_BUSY);
    hIconIdle = loadSmallIcon(IDI_IDLE);
    hIconStall = loadSmallIcon(IDI_STALL);

    winSock = new WinSock;
    if (!*winSock) {
        delete winSock;
        winSock = nullptr;
        return false;
    }
    // Path and host name (gfullfilename, gpartfilename, myname): the host
    // name needs the sockets library, and the settings' default Via text
    // needs the host name.
    recordProcessFacts(program);

    setHistorySink(drawNewHistoryLine);
    setStatusSink(publishStatus);

    PrefLoad();
    enabled = startEnabled;
    contextMode |= commandLineMode(cmdLine);
    // Before the window opens the listener: its workers read this.
    publishSettings();
    // The block lists' copies are in force before the first request; the
    // background thread updates those that have expired.
    installStoredLists();
    startListUpdater();

    RECT r = {200, 200, 300, 50};  // x, y, width, height
    if (contextMode & CM_LOAD_POSITION) loadWindowPosition(&r);

    hwnd = CreateWindowExA(mainWindowExStyle(contextMode), kClassName, "Hushnet",
                           WS_OVERLAPPEDWINDOW, r.left, r.top, r.right, r.bottom, nullptr,
                           nullptr, hInst, nullptr);
    if (!hwnd) {
        // The port could not be opened (or the window not made). Not every
        // system sends WM_DESTROY to a window whose WM_CREATE failed (Wine
        // does not), so stop the timer and end the loop here as well; a
        // second quit message is harmless.
        stopTimerThread();
        PostQuitMessage(0);
    } else {
        // Listening: this user's browsers may be pointed here now.
        followSystemProxy(settingValues.systemProxy != 0, listeningPort());
    }

    if (contextMode & CM_SHOW_WINDOW) {
        ShowWindow(hwnd, nCmdShow);
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
    } else {
        ShowWindow(hwnd, SW_HIDE);
    }

    addTrayIcon(hwnd);
    // The first status text, to the tray tip and the title together.
    Enable(startEnabled);
    return true;
}

int messageLoop() {
    MSG msg;
    memset(&msg, 0, sizeof msg);
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) return 0;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return int(msg.wParam);
}

void shutDown() {
    // Workers still matching keep their own snapshot of the list alive.
    releaseActiveFilters();
    delete winSock;  // listenSocket's own guard still holds the library
    winSock = nullptr;
    removeTrayIcon();
    if (hIconBusy) DestroyIcon(hIconBusy);
    if (hIconIdle) DestroyIcon(hIconIdle);
    if (hIconStall) DestroyIcon(hIconStall);
    {
        Critical guard(csCount);
        hIconBusy = hIconIdle = hIconStall = nullptr;
        nid.hWnd = nullptr;  // late status texts go nowhere
    }
    hwnd = nullptr;  // late history lines are not drawn, so need no font
    releaseHistoryFont();
}

int HushnetMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, const char* cmdLine, int nCmdShow) {
    if (!startUp(hInstance, hPrevInstance, cmdLine, nCmdShow)) return 1;
    int code = messageLoop();
    shutDown();
    return code;
}
