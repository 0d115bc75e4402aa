/*
 * Runs the program's property sheet inside the test's own thread and stands in for the user. A
 * test first calls freshSettings, then builds a Sheet, whose buttons and controls are worked by
 * window messages while pump dispatches what those leave in the queue. Help addresses are caught
 * by a replaced function pointer and collected in `urls`. Message boxes block the test in their
 * own modal loop, so a thread timer finds, records and closes them from there. The recorder, the
 * set of boxes being closed and the visibility flag are plain globals without locking, which ties
 * the harness to one thread and one MessageBoxes object at a time.
 */
#include "win/PageHarness.h"

#include <commctrl.h>
#include <prsht.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "app/win/Hushnet.h"
#include "app/win/pages/Dialog.h"
#include "filters/Filter.h"
#include "platform/Registry.h"
#include "settings/Settings.h"

namespace pagetest {

namespace {
std::vector<std::string> urls;

// Takes the place of the shell call behind openHelpUrl. Shell results above 32 mean success, so
// the caller sees the address as opened.
INT_PTR recordUrl(const char* url) {
    urls.push_back(url);
    return 33;  // what the shell returns on success
}

const int kApplyButton = 0x3021;

// The program's own sheet callback, and before it the sheet is kept off
// the screen: unmapping a shown window costs Wine seconds without a window
// manager, and the tests look at the windows through messages anyway.
bool sheetVisible = false;
int CALLBACK hiddenSheetProc(HWND sheet, UINT msg, LPARAM lParam) {
    if (msg == PSCB_PRECREATE && lParam && !sheetVisible) {
        DLGTEMPLATE* t = reinterpret_cast<DLGTEMPLATE*>(lParam);
        // An extended template has 0xFFFF as its second WORD, and its style is the fourth DWORD,
        // at byte 12. A plain template starts with the style, so the wrong branch would clear a
        // bit in some other field.
        if (reinterpret_cast<WORD*>(t)[1] == 0xFFFF)  // DLGTEMPLATEEX: style after helpID, exStyle
            reinterpret_cast<DWORD*>(t)[3] &= ~DWORD(WS_VISIBLE);
        else
            t->style &= ~DWORD(WS_VISIBLE);
    }
    return PropSheetProc(sheet, msg, lParam);
}
}  // namespace

void freshSettings() {
    // Fails harmlessly when there is no key yet, as on a first run.
    RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey);
    resetSettingsToBuiltIn();
    setActiveFilters(nullptr);
    urls.clear();
    // Stays in place after the test; code that wants the real function has to assign it again.
    openHelpUrl = recordUrl;
    if (!hInst) hInst = GetModuleHandleA(nullptr);
}

const std::vector<std::string>& openedUrls() { return urls; }

bool readNumber(const char* name, uint32_t* value) {
    reg::Key key;
    return key.open(kSettingsKey) && key.readDword(name, value);
}

// Leaves `*text` untouched and returns false when the key or value cannot be read. The value has
// to fit in 1024 bytes.
bool readText(const char* name, std::string* text) {
    reg::Key key;
    char buf[1024];
    if (!key.open(kSettingsKey) || !key.readText(name, buf, sizeof buf)) return false;
    *text = buf;
    return true;
}

void storeNumber(const char* name, uint32_t value) {
    // Creates the key if needed, since freshSettings deletes it.
    reg::Key key;
    if (key.create(kSettingsKey)) key.writeDword(name, value);
}

// ---- Sheet -------------------------------------------------------------

Sheet::Sheet(unsigned startPage, bool visible) : window_(nullptr) {
    // Set before PropertySheetA, because the callback reads it during that call.
    sheetVisible = visible;
    if (!hInst) hInst = GetModuleHandleA(nullptr);
    std::unique_ptr<PROPSHEETPAGEA[]> pages = DialogPage::sheetPages();
    PROPSHEETHEADERA h = DialogPage::sheetHeader(nullptr, pages.get(), startPage);
    // Makes PropertySheetA return the window at once instead of running a modal loop until the
    // sheet closes.
    h.dwFlags |= PSH_MODELESS;
    h.pfnCallback = hiddenSheetProc;  // hides the sheet, then calls PropSheetProc
    window_ = reinterpret_cast<HWND>(PropertySheetA(&h));
    pump(20);
}

Sheet::~Sheet() {
    // ok() and cancel() leave window_ null, so a sheet the test has closed is not closed twice.
    if (window_) cancel();
}

HWND Sheet::show(unsigned num) {
    SendMessageA(window_, PSM_SETCURSEL, WPARAM(num), 0);
    pump(10);
    return current();
}

HWND Sheet::current() const { return PropSheet_GetCurrentPageHwnd(window_); }

void Sheet::apply() {
    // The Apply button, as a click delivers it.
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(kApplyButton, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, kApplyButton)));
    pump(10);
}

void Sheet::ok() {
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, IDOK)));
    finish();
}

void Sheet::cancel() {
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window_, IDCANCEL)));
    finish();
}

// A modeless sheet that has ended (no current page) is destroyed by its
// owner; destroying it releases every page.
void Sheet::finish() {
    // The current page becomes null once the sheet has ended. The wait is limited to 100 rounds of
    // 10 ms, about a second.
    for (int i = 0; i < 100 && current(); ++i) pump(10);
    DestroyWindow(window_);
    window_ = nullptr;
    // The program's global would otherwise keep the handle of a destroyed window.
    hPropWnd = nullptr;
    pump(10);
}

bool Sheet::applyEnabled() const {
    HWND b = GetDlgItem(window_, kApplyButton);
    return b && IsWindowEnabled(b);
}

// ---- Controls ----------------------------------------------------------

void click(HWND page, int id) {
    SendMessageA(GetDlgItem(page, id), BM_CLICK, 0, 0);
}

// The cast keeps bytes above 0x7F positive: 0xE9 as a signed char is -23 and would widen to a huge
// WPARAM.
void type(HWND control, const char* s) {
    for (; *s; ++s) SendMessageA(control, WM_CHAR, WPARAM((unsigned char)*s), 1);
}

// Replaces the whole text at once, without the WM_CHAR messages that type() sends, so a control's
// filtering of keys is not exercised.
void setText(HWND page, int id, const char* s) { SetDlgItemTextA(page, id, s); }

std::string text(HWND control) {
    int n = GetWindowTextLengthA(control);
    std::string s(size_t(n) + 1, '\0');
    GetWindowTextA(control, &s[0], n + 1);
    // The reported length may exceed the text actually copied, so the string is cut at the first
    // null.
    s.resize(strlen(s.c_str()));
    return s;
}

std::string text(HWND page, int id) { return text(GetDlgItem(page, id)); }
UINT checkState(HWND page, int id) { return IsDlgButtonChecked(page, id); }
bool isEnabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }

void pump(unsigned ms) {
    DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The quit message is posted again so that the loop outside this one also sees it
                // and ends.
                PostQuitMessage(int(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives
        // 32 ms. The queue is drained before this test, so even pump(0) dispatches what is
        // waiting.
        if (GetTickCount() - start >= ms) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

// ---- Message boxes -----------------------------------------------------

namespace {
MessageBoxes* watching = nullptr;
// Boxes already recorded. One can still be visible at the next tick, and without this set it would
// be recorded twice.
std::set<HWND> closing;

// Message boxes keep their text in a static with id 0xFFFF; the icon
// static is id 20 on Windows, 0x440 under Wine.
bool isMessageBox(HWND w) { return GetDlgItem(w, 0xFFFF) != nullptr; }

bool hasIcon(HWND box, LPCSTR which) {
    // Stock icons are shared, so loading one again gives the same handle and comparing handles is
    // enough.
    HICON want = LoadIconA(nullptr, which);
    for (int id : {20, 0x440}) {
        HWND icon = GetDlgItem(box, id);
        if (icon && HICON(SendMessageA(icon, STM_GETICON, 0, 0)) == want) return true;
    }
    return false;
}

BOOL CALLBACK findBoxes(HWND w, LPARAM param) {
    auto* seen = reinterpret_cast<std::vector<MessageBoxes::Box>*>(param);
    if (!IsWindowVisible(w) || !isMessageBox(w) || closing.count(w)) return TRUE;
    closing.insert(w);
    seen->push_back({text(w), text(GetDlgItem(w, 0xFFFF)), hasIcon(w, IDI_EXCLAMATION),
                     hasIcon(w, IDI_INFORMATION)});
    // Posted, not sent: the box handles it in its own loop after the enumeration has moved on.
    PostMessageA(w, WM_COMMAND, IDOK, 0);
    return TRUE;
}
}  // namespace

MessageBoxes::MessageBoxes() : timer_(0) {
    watching = this;
    // Windows reuses handles, so one left from an earlier recorder could hide a new box.
    closing.clear();
    // A timer without a window is dispatched by whichever message loop runs on this thread,
    // including that of an open message box.
    timer_ = SetTimer(nullptr, 0, 30, onTick);
}

MessageBoxes::~MessageBoxes() {
    KillTimer(nullptr, timer_);
    watching = nullptr;
}

void CALLBACK MessageBoxes::onTick(HWND, UINT, UINT_PTR, DWORD) {
    if (watching)
        EnumThreadWindows(GetCurrentThreadId(), findBoxes,
                          reinterpret_cast<LPARAM>(&watching->seen_));
}

// ---- Files -------------------------------------------------------------

TempDir::TempDir() {
    static unsigned counter = 0;
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char name[MAX_PATH + 64];
    // The process id separates test runs and the counter folders within one: process 1234 gets
    // hnpages-1234-1, then hnpages-1234-2.
    snprintf(name, sizeof name, "%shnpages-%lu-%u", base, GetCurrentProcessId(), ++counter);
    CreateDirectoryA(name, nullptr);
    path_ = name;
}

TempDir::~TempDir() {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Skips "." and ".." too, which carry the directory attribute.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA(file(fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        // Closed before the folder is removed, as an open search keeps it in use.
        FindClose(h);
    }
    RemoveDirectoryA(path_.c_str());
}

// Binary mode keeps "\r\n" as stored. A missing file gives an empty string, just like an empty
// one; fileExists tells them apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream closes on return, so the bytes are written out before the page is told to read them.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace pagetest
