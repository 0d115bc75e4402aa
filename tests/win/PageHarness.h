// The property sheet with its real pages, opened modeless inside the test
// process so that tests can drive it with messages and look at the pages,
// the settings, the registry and the rules in force.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pagetest {

// Tab numbers of the registered pages.
enum PageNum : unsigned { kFilters = 0, kLists, kGeneral, kPrivacy, kAdvanced, kDebug0, kDebug1 };

// Registry key and settings back to a first run: no settings key, every
// variable at its built-in value, no rules in force, help URLs recorded
// instead of opened.
void freshSettings();
// The help URLs opened since freshSettings.
const std::vector<std::string>& openedUrls();

// Values under the settings key.
bool readNumber(const char* name, uint32_t* value);
bool readText(const char* name, std::string* text);
void storeNumber(const char* name, uint32_t value);

// The sheet "Hushnet Properties" built from the registered pages as the
// program builds it, but modeless, and kept off the screen unless asked
// (closing a shown window costs Wine seconds without a window manager).
class Sheet {
public:
    explicit Sheet(unsigned startPage = kFilters, bool visible = false);
    ~Sheet();
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    HWND window() const { return window_; }
    // Makes a page the current one (creating its window the first time)
    // and returns its window.
    HWND show(unsigned num);
    HWND current() const;
    // The sheet's buttons.
    void apply();  // Apply: every created page applies
    void ok();     // OK: apply and close
    void cancel();
    bool applyEnabled() const;
    bool open() const { return window_ != nullptr; }

private:
    void finish();
    HWND window_;
};

// A click on a button of a page (check boxes and radio buttons change their
// state as under the mouse).
void click(HWND page, int id);
// Characters typed into a control (WM_CHAR for each).
void type(HWND control, const char* text);
void setText(HWND page, int id, const char* text);
std::string text(HWND control);
std::string text(HWND page, int id);
UINT checkState(HWND page, int id);
bool isEnabled(HWND page, int id);
// Dispatches this thread's messages for about `ms` milliseconds.
void pump(unsigned ms);

// Message boxes shown while it lives: each is recorded and closed with OK.
class MessageBoxes {
public:
    struct Box {
        std::string caption;
        std::string text;
        bool exclamation;
        bool information;
    };
    MessageBoxes();
    ~MessageBoxes();
    const std::vector<Box>& seen() const { return seen_; }

private:
    static void CALLBACK onTick(HWND, UINT, UINT_PTR, DWORD);
    std::vector<Box> seen_;
    UINT_PTR timer_;
};

// A scratch folder of the test's own, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace pagetest
