/*
 * Runs the program inside the test process and watches its windows. A global GoogleTest
 * environment swaps HKEY_CURRENT_USER for a scratch key around the whole run, so the settings
 * helpers and the program share private values. App stores settings, starts the program, and on
 * close posts the menu command, runs the loop and shuts down. Script and MenuWatch act from timer
 * and hook callbacks, because a menu or modal box keeps control until it ends. Those callbacks
 * carry no object pointer, so their state is at file scope and serves one armed Script and one
 * MenuWatch at a time.
 */
#include "win/AppHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/pages/Dialog.h"
#include "settings/Settings.h"
#include "support/Loopback.h"

namespace apptest {

namespace {
// HKEY_CURRENT_USER of this process, redirected for the whole run.
class PrivateRegistry : public testing::Environment {
public:
    // The process id keeps test programs that run side by side apart: process 1234 works under
    // Software\HushnetTests\1234. The redirection is made only once that key exists.
    void SetUp() override {
        snprintf(path_, sizeof path_, "Software\\HushnetTests\\%lu", GetCurrentProcessId());
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path_, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) == ERROR_SUCCESS)
            RegOverridePredefKey(HKEY_CURRENT_USER, key_);
    }
    void TearDown() override {
        // The redirection must go first: path_ is relative to the real HKEY_CURRENT_USER, and
        // under the override the delete would look for it inside the scratch key itself.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key_) RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, path_);
    }

private:
    char path_[128] = "";
    HKEY key_ = nullptr;
};
// The initializer runs before main, which registers the environment ahead of RUN_ALL_TESTS.
// GoogleTest owns the object and deletes it.
testing::Environment* const privateRegistry =
    testing::AddGlobalTestEnvironment(new PrivateRegistry);

// Creates the key when it is missing, so storing works right after wipeSettings. The caller closes
// the handle.
HKEY openSettings() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}
}  // namespace

// Deletes the settings key itself along with its contents; readNumber then returns false until
// something is stored again.
void wipeSettings() {
    RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey);
}

void storeNumber(const char* name, uint32_t value) {
    HKEY key = openSettings();
    DWORD v = value;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

// Opens without creating, and writes *value only on success, so a caller's preset survives a
// missing value or one that is not four bytes long.
bool readNumber(const char* name, uint32_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD v = 0, size = sizeof v, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != 4) return false;
    *value = v;
    return true;
}

// The port and mode are stored before startUp runs. If startUp fails, started_ stays false and
// close() does nothing.
App::App(uint32_t contextMode, const char* cmdLine) : started_(false), closed_(false), port_(0) {
    port_ = testnet::unusedPort();
    storeNumber("port", port_);
    storeNumber("contextMode", contextMode);
    {
        // Filters from the registry: nothing beside the test program.
        HKEY key = openSettings();
        RegSetValueExA(key, "filterFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
        RegCloseKey(key);
    }
    started_ = startUp(GetModuleHandleA(nullptr), nullptr, cmdLine, SW_SHOWNORMAL);
}

// Returns -1 if the program never started or was closed before, which lets the destructor call it
// again after a test's own call.
int App::close() {
    if (closed_ || !started_) return -1;
    closed_ = true;
    // Posted, not sent, so that the command is handled inside messageLoop below.
    if (hwnd) PostMessageA(hwnd, WM_COMMAND, IDM_CLOSE, 0);
    int code = messageLoop();
    shutDown();
    return code;
}

App::~App() { close(); }

void pump(unsigned ms) {
    pumpUntil([] { return false; }, ms);
}

// Empties the queue before each test of done, so done is asked at least once even with ms 0. The
// unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool pumpUntil(const std::function<bool()>& done, unsigned ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Leave it for the program's own loop.
                PostQuitMessage(int(msg.wParam));
                // Must return here: further peeking would fetch the reposted WM_QUIT again without
                // end.
                return done();
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (done()) return true;
        if (GetTickCount() - start >= ms) return false;
        // Wakes after 10 ms even without a message, so a condition that changes silently is still
        // noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// ---- Script ----------------------------------------------------------

namespace {
Script* armedScript = nullptr;
}

Script& Script::then(std::function<bool()> step) {
    steps_.push_back(std::move(step));
    return *this;
}

// A timer without a window is dispatched by whichever message loop this thread is in, modal ones
// included. The script's address is kept, so it must stay in place while armed.
void Script::arm(unsigned intervalMs) {
    armedScript = this;
    timer_ = SetTimer(nullptr, 0, intervalMs, onTick);
}

void CALLBACK Script::onTick(HWND, UINT, UINT_PTR, DWORD) {
    Script* s = armedScript;
    // A step that enters a modal loop of its own (a menu) gets ticks from
    // inside it: they must not run the same step again.
    if (!s || s->running_) return;
    if (s->next_ < s->steps_.size()) {
        size_t index = s->next_;
        s->running_ = true;
        bool done = s->steps_[index]();
        s->running_ = false;
        if (done) s->next_ = index + 1;
    }
    // Checked in the same tick as the last step. A script without steps stops at its first tick.
    if (s->next_ >= s->steps_.size() && s->timer_) {
        KillTimer(nullptr, s->timer_);
        s->timer_ = 0;
        armedScript = nullptr;
    }
}

// A script destroyed before its last step must take its timer along, or the next tick would use a
// dead object.
Script::~Script() {
    if (timer_) KillTimer(nullptr, timer_);
    if (armedScript == this) armedScript = nullptr;
}

// ---- MenuWatch -------------------------------------------------------

namespace {
HHOOK menuHook = nullptr;
UINT_PTR menuTimer = 0;
int menusOpened = 0;
int anyMenusOpened = 0;
std::function<void()> menuOpenAction;
POINT menuPosition = {-9999, -9999};
bool enableChecked = false;

// The hook sees a sent message before the window procedure does, so the check mark is read as it
// stands before any handling there.
LRESULT CALLBACK onCallWndProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const CWPSTRUCT* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (cwp->message == WM_INITMENUPOPUP) {
            ++anyMenusOpened;
            HMENU menu = reinterpret_cast<HMENU>(cwp->wParam);
            // Only the tray menu: the pages' "What's This?" menu has no 402.
            if (GetMenuState(menu, IDM_ENABLE, MF_BYCOMMAND) != UINT(-1)) {
                ++menusOpened;
                enableChecked = (GetMenuState(menu, IDM_ENABLE, MF_BYCOMMAND) & MF_CHECKED) != 0;
            }
        }
    }
    return CallNextHookEx(menuHook, code, wParam, lParam);
}

// The open menu window of this thread (other programs in the same Wine
// prefix may have menus of their own open).
HWND openMenuOfThisThread() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            char cls[16];
            GetClassNameA(w, cls, sizeof cls);
            if (strcmp(cls, "#32768") == 0 && IsWindowVisible(w)) {
                *reinterpret_cast<HWND*>(p) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

void CALLBACK endOpenMenus(HWND, UINT, UINT_PTR, DWORD) {
    HWND menu = openMenuOfThisThread();
    if (menu) {
        // The position is read before EndMenu, while the menu window still exists.
        RECT r;
        GetWindowRect(menu, &r);
        menuPosition.x = r.left;
        menuPosition.y = r.top;
        EndMenu();
        if (menuOpenAction) menuOpenAction();
    }
}
}  // namespace

MenuWatch::MenuWatch() {
    menusOpened = 0;
    anyMenusOpened = 0;
    menuOpenAction = nullptr;
    menuPosition = {-9999, -9999};
    // Hook and timer belong to the calling thread, so a MenuWatch must be made on the thread that
    // opens the menus.
    menuHook = SetWindowsHookExA(WH_CALLWNDPROC, onCallWndProc, nullptr, GetCurrentThreadId());
    menuTimer = SetTimer(nullptr, 0, 40, endOpenMenus);
}

MenuWatch::~MenuWatch() {
    if (menuTimer) KillTimer(nullptr, menuTimer);
    if (menuHook) UnhookWindowsHookEx(menuHook);
    menuOpenAction = nullptr;
    menuTimer = 0;
    menuHook = nullptr;
}

int MenuWatch::opened() const { return menusOpened; }
int MenuWatch::anyOpened() const { return anyMenusOpened; }
void MenuWatch::whenOpen(std::function<void()> onOpen) { menuOpenAction = std::move(onOpen); }
POINT MenuWatch::lastPosition() const { return menuPosition; }
bool MenuWatch::lastEnableChecked() const { return enableChecked; }

// ---- Windows ---------------------------------------------------------

std::vector<HWND> dialogsTitled(const char* title) {
    struct Search {
        const char* title;
        std::vector<HWND> found;
    } search{title, {}};
    // Matches on title and visibility, not on window class. Text is cut at 255 characters, so a
    // longer title finds nothing.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            Search* s = reinterpret_cast<Search*>(p);
            char text[256];
            GetWindowTextA(w, text, sizeof text);
            if (IsWindowVisible(w) && strcmp(text, s->title) == 0) s->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string staticTexts(HWND window) {
    std::string all;
    // Texts are joined in enumeration order with nothing between them.
    EnumChildWindows(
        window,
        [](HWND w, LPARAM p) -> BOOL {
            char cls[32];
            GetClassNameA(w, cls, sizeof cls);
            if (_stricmp(cls, "Static") == 0) {
                char text[512];
                GetWindowTextA(w, text, sizeof text);
                *reinterpret_cast<std::string*>(p) += text;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// ---- Help URLs -------------------------------------------------------

std::vector<std::string>& openedUrls() {
    static std::vector<std::string> urls;
    return urls;
}

namespace {
INT_PTR recordUrl(const char* url) {
    openedUrls().push_back(url);
    return 33;  // what the shell returns on success
}
}  // namespace

// The replacement stays in place afterwards; calling this again just empties the list.
void captureHelpUrls() {
    openedUrls().clear();
    openHelpUrl = recordUrl;
}

}  // namespace apptest
