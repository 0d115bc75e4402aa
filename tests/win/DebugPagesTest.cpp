// The two Debug pages in the real sheet: each shows and stores only its
// own contextMode bits (the radio fields on Debug 0, the single bits on
// Debug 1), bits 20 to 31 are kept, and Apply takes effect at once.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/ContextMode.h"
#include "app/shell/Shell.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "settings/Settings.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

// The mode tests assign contextMode after this set-up and before they build the Sheet, so that the
// pages open showing the value under test.
class DebugPages : public testing::Test {
protected:
    void SetUp() override { freshSettings(); }
};

// Bits 20 to 31 hold 1010 1011 1100, a mix of ones and zeros, so a page that cleared them all or
// set them all would be caught.
const uint32_t kHighBits = 0xABC00000;  // no control stands for these

// Four groups of four: focus, menu, tray and position. One radio is checked in each, so checkedOf
// should find exactly four ids here.
const int kRadios[] = {IDC_CM_FOCUS_PARAM,         IDC_CM_FOCUS_GLOBAL,
                       IDC_CM_FOCUS_NONE,          IDC_CM_FOCUS_NULL,
                       IDC_CM_MENU_ON_RBUTTONDOWN, IDC_CM_MENU_ON_RBUTTONUP,
                       IDC_CM_MENU_ON_CONTEXTMENU, IDC_CM_MENU_ON_CONTEXTMENU_CLICKED,
                       IDC_CM_TRAY_RBUTTONDOWN,    IDC_CM_TRAY_RBUTTONUP,
                       IDC_CM_TRAY_CONTEXTMENU,    IDC_CM_TRAY_POPUP,
                       IDC_CM_POS_COORDS,          IDC_CM_POS_MAIN_WINDOW,
                       IDC_CM_POS_PARAM_WINDOW,    IDC_CM_POS_256};
// The twelve single bits. The auto-retry box is on the same page but is left out, as it is a
// setting of its own and not part of contextMode.
const int kBoxes[] = {IDC_CM_SAVE_FOCUS,     IDC_CM_SHOW_WINDOW,       IDC_CM_TRACKPOPUPMENU,
                      IDC_CM_TRAY_SEND,      IDC_CM_GETMESSAGEPOS,     IDC_CM_TOPMOST,
                      IDC_CM_SAVE_POSITION,  IDC_CM_LOAD_POSITION,     IDC_CM_TOOL_WINDOW,
                      IDC_CM_SET_FOREGROUND, IDC_CM_POST_NULL,         IDC_CM_HIDE_MODE_IN_TITLE};

// The checked controls of a page among `ids`, as a list of ids.
template <size_t N>
std::vector<int> checkedOf(HWND page, const int (&ids)[N]) {
    // The result follows the order of ids, so expected lists must be written in the order of the
    // arrays above.
    std::vector<int> out;
    for (int id : ids)
        if (checkState(page, id) == BST_CHECKED) out.push_back(id);
    return out;
}

// Reads the registry, not the variable, so comparing it with contextMode proves that Apply did
// both. A missing value fails the test and gives 0.
uint32_t storedMode() {
    uint32_t v = 0;
    EXPECT_TRUE(readNumber("contextMode", &v));
    return v;
}

TEST_F(DebugPages, EachPageShowsAndStoresOnlyItsOwnBits) {
    const uint32_t fields = CM_FOCUS_NONE | CM_MENU_ON_CONTEXTMENU | CM_TRAY_POPUP | CM_POS_256;
    // Three single bits are set while Debug 0 is applied; they must come through although their
    // page has not been made.
    const uint32_t flags = CM_SAVE_FOCUS | CM_TOPMOST | CM_HIDE_MODE_IN_TITLE;
    contextMode = kHighBits | fields | flags;
    Sheet sheet(kDebug0);
    HWND page0 = sheet.current();
    EXPECT_EQ(checkedOf(page0, kRadios),
              (std::vector<int>{IDC_CM_FOCUS_NONE, IDC_CM_MENU_ON_CONTEXTMENU, IDC_CM_TRAY_POPUP,
                                IDC_CM_POS_256}));

    for (int id : {IDC_CM_FOCUS_GLOBAL, IDC_CM_MENU_ON_RBUTTONUP, IDC_CM_TRAY_RBUTTONDOWN,
                   IDC_CM_POS_PARAM_WINDOW})
        click(page0, id);
    EXPECT_TRUE(sheet.applyEnabled());
    sheet.apply();  // only Debug 0 exists yet
    // The tray radio clicked above has no term here: the expectation holds only if that choice
    // leaves the tray field at zero.
    const uint32_t newFields = CM_FOCUS_GLOBAL | CM_MENU_ON_RBUTTONUP | CM_POS_PARAM_WINDOW;
    EXPECT_EQ(contextMode, kHighBits | newFields | flags);
    EXPECT_EQ(storedMode(), contextMode);

    HWND page1 = sheet.show(kDebug1);
    EXPECT_EQ(checkedOf(page1, kBoxes),
              (std::vector<int>{IDC_CM_SAVE_FOCUS, IDC_CM_TOPMOST, IDC_CM_HIDE_MODE_IN_TITLE}));
    // A click toggles, so this one clears a bit that was set, and the next two set bits that were
    // clear. The other two checked boxes are left alone.
    click(page1, IDC_CM_SAVE_FOCUS);
    click(page1, IDC_CM_TRACKPOPUPMENU);
    click(page1, IDC_CM_TOOL_WINDOW);
    sheet.apply();  // both pages apply, each its own bits
    EXPECT_EQ(contextMode, kHighBits | newFields | CM_TRACKPOPUPMENU | CM_TOPMOST |
                               CM_TOOL_WINDOW | CM_HIDE_MODE_IN_TITLE);
    EXPECT_EQ(storedMode(), contextMode);
}

TEST_F(DebugPages, ApplyingDebugOneAloneKeepsTheFields) {
    const uint32_t fields = CM_FOCUS_NULL | CM_MENU_ON_CONTEXTMENU_CLICKED | CM_TRAY_CONTEXTMENU |
                            CM_POS_MAIN_WINDOW;
    contextMode = kHighBits | fields | CM_POST_NULL;
    Sheet sheet(kDebug1);
    HWND page = sheet.current();
    // CM_POST_NULL is the one bit set beforehand, so the clicks clear it and set the other eleven.
    // Debug 0 is never shown, so the radio fields must come through from contextMode itself.
    for (int id : kBoxes) click(page, id);  // every single bit flips
    sheet.apply();
    const uint32_t allFlags = CM_SAVE_FOCUS | CM_SHOW_WINDOW | CM_TRACKPOPUPMENU | CM_TRAY_SEND |
                              CM_GETMESSAGEPOS | CM_TOPMOST | CM_SAVE_POSITION |
                              CM_LOAD_POSITION | CM_TOOL_WINDOW | CM_SET_FOREGROUND |
                              CM_POST_NULL | CM_HIDE_MODE_IN_TITLE;
    EXPECT_EQ(contextMode, kHighBits | fields | (allFlags & ~CM_POST_NULL));
    EXPECT_EQ(storedMode(), contextMode);
}

TEST_F(DebugPages, AutoRetryBox) {
    storeNumber("autoRetry", 1);
    // Brings the stored 1 into the variable; this has to happen before the page is made.
    loadDebugSettings();
    Sheet sheet(kDebug1);
    HWND page = sheet.current();
    EXPECT_EQ(checkState(page, IDC_AUTO_RETRY), UINT(BST_CHECKED));
    click(page, IDC_AUTO_RETRY);
    sheet.apply();
    // Starts at 9 so that a read which leaves it untouched cannot pass for a stored 0.
    uint32_t v = 9;
    EXPECT_EQ(autoRetry, 0u);
    EXPECT_TRUE(readNumber("autoRetry", &v) && v == 0);
    click(page, IDC_AUTO_RETRY);
    sheet.apply();
    EXPECT_TRUE(readNumber("autoRetry", &v) && v == 1);
}

std::string lastStatus;
void recordStatus(const char* text, StatusIcon, bool) { lastStatus = text; }

TEST_F(DebugPages, ApplyTakesEffectAtOnce) {
    contextMode = kDefaultContextMode;
    setStatusSink(recordStatus);
    // Created without WS_VISIBLE, so it is hidden until Apply shows it.
    HWND window = CreateWindowExA(0, "STATIC", "Hushnet", WS_OVERLAPPEDWINDOW, 0, 0, 200, 50,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window);
    HWND saved = hwnd;
    hwnd = window;  // stands in for the main window
    {
        // The sheet has a block of its own so that it is gone before hwnd is restored and the
        // window destroyed.
        Sheet sheet(kDebug1);
        HWND page = sheet.current();
        // From the default mode this pair of clicks puts the mode, in brackets, into the status
        // text and shows the window. The second pair takes both back.
        click(page, IDC_CM_HIDE_MODE_IN_TITLE);
        click(page, IDC_CM_SHOW_WINDOW);
        sheet.apply();
        EXPECT_NE(lastStatus.find("[00060008]"), std::string::npos) << lastStatus;
        EXPECT_TRUE(IsWindowVisible(window));
        click(page, IDC_CM_SHOW_WINDOW);
        click(page, IDC_CM_HIDE_MODE_IN_TITLE);
        sheet.apply();
        EXPECT_EQ(lastStatus.find('['), std::string::npos) << lastStatus;
        EXPECT_FALSE(IsWindowVisible(window));
    }
    // Restored before the window is destroyed, so that the program's hwnd does not name a dead
    // window.
    hwnd = saved;
    DestroyWindow(window);
    setStatusSink(nullptr);
}

TEST_F(DebugPages, NoContextHelp) {
    Sheet sheet(kDebug0);
    HWND page = sheet.current();
    // Help can be asked for in two ways, by the menu command and by WM_HELP for a control. Both
    // must open no page and leave Apply disabled.
    SendMessageA(page, WM_COMMAND, IDM_WHATSTHIS, 0);
    HELPINFO info = {};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = IDC_CM_FOCUS_NONE;
    info.hItemHandle = GetDlgItem(page, IDC_CM_FOCUS_NONE);
    SendMessageA(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_TRUE(openedUrls().empty());
    EXPECT_FALSE(sheet.applyEnabled());
}

}  // namespace
