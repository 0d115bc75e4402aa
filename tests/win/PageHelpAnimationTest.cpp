// The pages' help topics as F1 finds them, and the sheet animation behind
// Shift+Control+Help.
#include <gtest/gtest.h>

#include <string>

#include "app/win/Resource.h"
#include "app/win/pages/Animation.h"
#include "app/win/pages/Dialog.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

// Drives the property sheet's help by messages, in two halves. F1 sent to a page must record the
// URL of the control's topic, and the Help button must either open the page's help or, with Shift
// and Control down, start the sheet animation. The animation's running flag, page and frame number
// are read through global functions rather than from a sheet, so the later tests check that
// leaving a page or closing the sheet does not spoil the next start. The fixture resets the
// settings and the recorded URLs before each test.
class PageHelp : public testing::Test {
protected:
    void SetUp() override { freshSettings(); }
};

// Builds the HELPINFO that F1 would produce and sends it straight to the page. SendMessage returns
// only after the page has handled it, so callers can look at openedUrls() at once.
void pressF1(HWND page, int id) {
    HELPINFO info = {};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = id;
    info.hItemHandle = GetDlgItem(page, id);
    SendMessageA(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

TEST_F(PageHelp, F1OpensTheTopicOfTheControl) {
    struct Case {
        unsigned page;
        int id;
        const char* name;
    } cases[] = {
        {kFilters, IDC_FILTER_LIST, "filters/filters.html?auto.filterslist.html"},
        {kFilters, IDC_HOST, "filters/filters.html?auto.host.html"},
        {kFilters, IDC_EXACT_PREFIX, "filters/filters.html?auto.exact.html"},
        {kFilters, IDC_ELLIPSIS, "filters/filters.html?auto.partial.html"},
        {kFilters, IDC_DETAILS, "filters/filters.html"},  // no topic: the page's help
        {kGeneral, IDC_PORT_LABEL, "general/general.html?auto.port.html"},
        {kGeneral, IDC_START_ENABLED, "general/general.html?auto.startenabled.html"},
        {kGeneral, IDC_TUNNEL_PORT, "general/general.html?auto.tunnel.html"},
        {kPrivacy, IDC_ANON_FROM, "privacy/privacy.html?auto.hidebrowser.html"},
        {kPrivacy, IDC_VIA_TEXT, "privacy/privacy.html?auto.viainformation.html"},
        {kAdvanced, IDC_LOCAL_PATH, "advanced/advanced.html?auto.localcopy.html"},
        {kAdvanced, IDC_NOCACHE, "advanced/advanced.html?auto.nocache.html"},
    };
    Sheet sheet;
    for (const Case& c : cases) {
        HWND page = sheet.show(c.page);
        // The record grows through the whole loop, so each case compares with the count just
        // before its own key press. Exactly one more entry rules out both no URL and two, and the
        // ASSERT keeps back() off an empty vector.
        size_t before = openedUrls().size();
        pressF1(page, c.id);
        ASSERT_EQ(openedUrls().size(), before + 1) << c.name;
        EXPECT_EQ(openedUrls().back(), "http://127.0.0.1:8080/" + std::string(c.name));
    }
}

// Shift and Control held down as the Help button is pressed.
class HeldKeys {
public:
    // SetKeyboardState changes the calling thread's key table, where 0x80 is the bit for a key
    // that is down. The keys stay down until the destructor restores the table, so the object's
    // scope must enclose the button press and end before a plain one.
    HeldKeys() {
        GetKeyboardState(saved_);
        BYTE keys[256];
        memcpy(keys, saved_, sizeof keys);
        keys[VK_SHIFT] = keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
    }
    ~HeldKeys() { SetKeyboardState(saved_); }

private:
    BYTE saved_[256];
};

void pressHelp(const Sheet& sheet) {
    SendMessageA(sheet.window(), WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(sheet.window(), IDHELP)));
}

TEST_F(PageHelp, ShiftControlHelpRunsTheAnimationForItsFramesThenRepaints) {
    Sheet sheet(kGeneral, true);  // shown, so that it has a picture and repaints
    HWND page = sheet.current();
    {
        HeldKeys keys;
        pressHelp(sheet);
    }
    ASSERT_TRUE(sheetAnimationRunning());
    EXPECT_EQ(sheetAnimationPage(), page);
    EXPECT_TRUE(openedUrls().empty());

    // The page's own timer drives it.
    for (int i = 0; i < 100 && sheetAnimationFrame() < 2; ++i) pump(20);
    // The wait above gives up after 100 rounds of 20 ms, about two seconds, so a timer that never
    // fires fails here instead of hanging the test.
    EXPECT_GE(sheetAnimationFrame(), 2);
    // Pressing again changes nothing: the running animation goes on.
    {
        HeldKeys keys;
        int frame = sheetAnimationFrame();
        pressHelp(sheet);
        EXPECT_TRUE(sheetAnimationRunning());
        EXPECT_LE(sheetAnimationFrame() - frame, 1);
    }

    while (sheetAnimationRunning() && sheetAnimationFrame() < 128) Prop_OnTimer(page, 0);
    // The ticks are called directly to avoid waiting for the timer. The loop also stops if the
    // animation ends early, which then shows as a frame below 128.
    EXPECT_EQ(sheetAnimationFrame(), 128);
    EXPECT_TRUE(sheetAnimationRunning());
    // Empties the update region, so that the one found after the next tick can only come from the
    // end of the animation.
    ValidateRect(page, nullptr);
    Prop_OnTimer(page, 0);  // frame 129: over, and the page repaints itself
    EXPECT_FALSE(sheetAnimationRunning());
    RECT dirty;
    EXPECT_TRUE(GetUpdateRect(page, &dirty, FALSE));
    Prop_OnTimer(page, 0);  // later timer messages advance nothing
    EXPECT_EQ(sheetAnimationFrame(), 129);

    // Help alone opens the page's help.
    pressHelp(sheet);
    EXPECT_FALSE(sheetAnimationRunning());
    ASSERT_EQ(openedUrls().size(), 1u);
    EXPECT_EQ(openedUrls()[0], "http://127.0.0.1:8080/general/general.html");
}

TEST_F(PageHelp, LeavingThePageStopsTheAnimation) {
    Sheet sheet(kPrivacy);
    {
        HeldKeys keys;
        pressHelp(sheet);
    }
    ASSERT_TRUE(sheetAnimationRunning());
    sheet.show(kAdvanced);
    EXPECT_FALSE(sheetAnimationRunning());
    // The frame is noted after the page change, then messages run for 150 ms: a timer still
    // driving the animation would move the number.
    int frame = sheetAnimationFrame();
    pump(150);
    EXPECT_EQ(sheetAnimationFrame(), frame);

    // A new start begins again at frame 0.
    {
        HeldKeys keys;
        pressHelp(sheet);
    }
    ASSERT_TRUE(sheetAnimationRunning());
    EXPECT_EQ(sheetAnimationPage(), sheet.current());
    EXPECT_LE(sheetAnimationFrame(), 1);
}

TEST_F(PageHelp, AnAnimationCutShortByClosingTheSheetDoesNotBlockTheNextOne) {
    {
        Sheet sheet(kGeneral);
        // Declared after the sheet, so it is destroyed first: the keys are restored before the
        // sheet closes with its animation still running.
        HeldKeys keys;
        pressHelp(sheet);
        ASSERT_TRUE(sheetAnimationRunning());
    }  // Cancel: the page goes without being left
    Sheet sheet(kGeneral);
    {
        HeldKeys keys;
        pressHelp(sheet);
    }
    EXPECT_TRUE(sheetAnimationRunning());
    // The running flag alone could be left over from the closed sheet; the page must be the new
    // sheet's window.
    EXPECT_EQ(sheetAnimationPage(), sheet.current());
    sheet.show(kFilters);
    EXPECT_FALSE(sheetAnimationRunning());
}

}  // namespace
