// Runs the Windows program inside the test process: its real start-up,
// windows, message loop and shutdown, with settings in a registry of the
// test's own (HKEY_CURRENT_USER of this process is redirected to a scratch
// key for the whole run, so nothing reaches the prefix's real settings and
// other test programs running at the same time do not disturb ours).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace apptest {

// Removes every value and subkey of the program's settings key.
void wipeSettings();
void storeNumber(const char* name, uint32_t value);
bool readNumber(const char* name, uint32_t* value);

// The program started in-process on a free port. Settings are stored
// first (filters in the registry, the port, the given contextMode).
class App {
public:
    explicit App(uint32_t contextMode = 0xE0000, const char* cmdLine = "");
    ~App();
    bool started() const { return started_; }
    unsigned short port() const { return port_; }
    // Closes through the menu command and runs the loop to its end;
    // returns the exit code.
    int close();

private:
    bool started_;
    bool closed_;
    unsigned short port_;
};

// Dispatches this thread's messages for `ms` milliseconds.
void pump(unsigned ms);
// Dispatches messages until `done` is true or `ms` have passed.
bool pumpUntil(const std::function<bool()>& done, unsigned ms);

// Steps run one per thread-timer tick from inside whatever modal loop the
// GUI thread is in (menu, message box, property sheet). A step that
// returns false is tried again at the next tick.
class Script {
public:
    Script& then(std::function<bool()> step);
    // Starts the ticks; they stop when the last step has run.
    void arm(unsigned intervalMs = 30);
    bool finished() const { return next_ >= steps_.size(); }
    ~Script();

private:
    static void CALLBACK onTick(HWND, UINT, UINT_PTR, DWORD);
    std::vector<std::function<bool()>> steps_;
    size_t next_ = 0;
    bool running_ = false;
    UINT_PTR timer_ = 0;
};

// Records the popup menus the main window's thread opens: a hook sees
// WM_INITMENUPOPUP, and a thread timer ends every menu it finds open.
class MenuWatch {
public:
    MenuWatch();
    ~MenuWatch();
    // Tray menus opened (menus holding the Enable item).
    int opened() const;
    // Popup menus of any kind opened (the pages' "What's This?" too).
    int anyOpened() const;
    // Runs `onOpen` (once per menu) while a menu is open, just before the
    // watch ends it.
    void whenOpen(std::function<void()> onOpen);
    // Where the last menu window appeared (screen coordinates).
    POINT lastPosition() const;
    // Whether "&Enable" was checked in the last menu.
    bool lastEnableChecked() const;
};

// Visible top-level dialog windows of this thread with the given title.
std::vector<HWND> dialogsTitled(const char* title);
// Texts of the static controls of a window (a message box's text).
std::string staticTexts(HWND window);

// Help URLs opened through the program's seam.
std::vector<std::string>& openedUrls();
void captureHelpUrls();

}  // namespace apptest
