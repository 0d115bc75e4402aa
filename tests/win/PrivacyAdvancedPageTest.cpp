// The Privacy and Advanced pages in the real sheet: the three-state
// summary box, the Via choice and field, the local-copy folder field, and
// what Apply stores.
#include <gtest/gtest.h>

#include <string>

#include "app/win/Resource.h"
#include "settings/Settings.h"
#include "win/PageHarness.h"

using namespace pagetest;

namespace {

// Sets the global settings variables, opens the sheet on the Privacy or Advanced page, works its
// controls and compares the result in three places: the controls, the variables and the registry.
// The variables have to be set before the page is created, because the page fills its controls
// from them. Clicks and typing change only the controls until apply() carries them over. Each
// fixture starts from first-run settings, so a test sets just the values it depends on.
class PrivacyPage : public testing::Test {
protected:
    void SetUp() override { freshSettings(); }
};

// The four boxes without the summary, in the order in which states() prints them.
const int kHeaderBoxes[] = {IDC_ANON_USER_AGENT, IDC_ANON_UA, IDC_ANON_REFERER, IDC_ANON_FROM};

// Puts the five check states into one string, so that a single comparison covers the summary and
// its boxes. With the first and third boxes on, for example, the result is "?1010": a mixed
// summary, then 1, 0, 1, 0.
std::string states(HWND page) {
    std::string s;
    for (int id : {IDC_HIDE_BROWSER, IDC_ANON_USER_AGENT, IDC_ANON_UA, IDC_ANON_REFERER,
                   IDC_ANON_FROM}) {
        UINT st = checkState(page, id);
        s += st == BST_CHECKED ? '1' : st == BST_INDETERMINATE ? '?' : '0';
    }
    return s;  // summary first, then the four boxes
}

TEST_F(PrivacyPage, SummaryBoxFollowsTheFourBoxesAndSetsThemAll) {
    anonUserAgent = 1;
    anonUA = 0;
    anonReferer = 1;
    anonFrom = 0;
    Sheet sheet(kPrivacy);
    HWND page = sheet.current();
    EXPECT_EQ(states(page), "?1010");

    click(page, IDC_HIDE_BROWSER);  // indeterminate: everything on
    EXPECT_EQ(states(page), "11111");
    click(page, IDC_HIDE_BROWSER);  // checked: everything off
    EXPECT_EQ(states(page), "00000");
    click(page, IDC_HIDE_BROWSER);  // unchecked: everything on
    EXPECT_EQ(states(page), "11111");

    click(page, IDC_ANON_UA);
    EXPECT_EQ(states(page), "?1011");
    click(page, IDC_ANON_USER_AGENT);
    click(page, IDC_ANON_REFERER);
    // One box still on is enough to keep the summary indeterminate; it clears only with the last.
    EXPECT_EQ(states(page), "?0001");
    click(page, IDC_ANON_FROM);  // the last one off
    EXPECT_EQ(states(page), "00000");
    // From all off, four single clicks must bring the summary to checked without it being clicked
    // itself.
    for (int id : kHeaderBoxes) click(page, id);
    EXPECT_EQ(states(page), "11111");

    // Applied while the summary is indeterminate, to show that each box is stored by its own
    // state: 1, 1, 1, 0.
    click(page, IDC_ANON_FROM);
    sheet.apply();
    EXPECT_EQ(anonUserAgent, 1);
    EXPECT_EQ(anonUA, 1);
    EXPECT_EQ(anonReferer, 1);
    EXPECT_EQ(anonFrom, 0);
}

TEST_F(PrivacyPage, ViaChoiceAndTextAreStoredAndTheOldSwitchGoes) {
    // The single value has to be in the registry before the load, which turns it into all four
    // switches on; the sum of 4 confirms that.
    storeNumber("anonymous", 1);
    loadPrivacySettings();
    ASSERT_EQ(anonUserAgent + anonUA + anonReferer + anonFrom, 4);
    viaType = genuine;
    snprintf(viaText, sizeof viaText, "1.1 gateway");
    Sheet sheet(kPrivacy);
    HWND page = sheet.current();
    EXPECT_EQ(states(page), "11111");
    EXPECT_EQ(checkState(page, IDC_VIA_GENUINE), UINT(BST_CHECKED));
    EXPECT_EQ(text(page, IDC_VIA_TEXT), "1.1 gateway");
    // The text field is enabled only while the override choice is selected, yet it shows the
    // stored text under any choice.
    EXPECT_FALSE(isEnabled(page, IDC_VIA_TEXT));

    click(page, IDC_VIA_OVERRIDE);
    EXPECT_TRUE(isEnabled(page, IDC_VIA_TEXT));
    setText(page, IDC_VIA_TEXT, "1.0 my-own");
    click(page, IDC_VIA_NONE);
    EXPECT_FALSE(isEnabled(page, IDC_VIA_TEXT));
    sheet.apply();

    EXPECT_EQ(viaType, noVia);
    EXPECT_STREQ(viaText, "1.0 my-own");  // stored though greyed out
    uint32_t v = 0;
    std::string s;
    EXPECT_TRUE(readNumber("viaType", &v) && v == noVia);
    EXPECT_TRUE(readText("viaText", &s) && s == "1.0 my-own");
    // Apply replaces the single value with the four separate ones, so it must be gone from the key
    // while each of the four reads 1.
    EXPECT_FALSE(readNumber("anonymous", &v));
    for (const char* name : {"anonUserAgent", "anonUA", "anonReferer", "anonFrom"})
        EXPECT_TRUE(readNumber(name, &v) && v == 1) << name;

    // A second Apply on the same open sheet shows that the page keeps working after the first.
    click(page, IDC_VIA_OVERRIDE);
    sheet.apply();
    EXPECT_EQ(viaType, override);
}

TEST_F(PrivacyPage, AStoredViaTypeThatNamesNoChoiceLeavesTheButtonsOff) {
    storeNumber("viaType", 3);
    loadPrivacySettings();
    Sheet sheet(kPrivacy);
    HWND page = sheet.current();
    for (int id : {IDC_VIA_GENUINE, IDC_VIA_OVERRIDE, IDC_VIA_NONE})
        EXPECT_EQ(checkState(page, id), UINT(BST_UNCHECKED)) << id;
    // With no button checked, Apply falls back to genuine and writes it to the variable and the
    // registry, so the stored 3 is replaced.
    sheet.apply();
    EXPECT_EQ(viaType, genuine);
    uint32_t v = 9;
    EXPECT_TRUE(readNumber("viaType", &v));
    EXPECT_EQ(v, uint32_t(genuine));
}

TEST_F(PrivacyPage, ShowingThePageEnablesApply) {
    Sheet sheet(kFilters);
    ASSERT_FALSE(sheet.applyEnabled());
    sheet.show(kPrivacy);
    EXPECT_TRUE(sheet.applyEnabled());
}

TEST_F(PrivacyPage, TypingTheViaTextEnablesApplyAndFocusingDoesNot) {
    // The override choice keeps the field enabled; a disabled window cannot take the focus.
    viaType = override;
    Sheet sheet(kPrivacy);
    HWND page = sheet.current();
    // Showing the page has already enabled Apply, so it is pressed once to bring the button back
    // to disabled before the focus and typing are tried.
    sheet.apply();
    ASSERT_FALSE(sheet.applyEnabled());
    SetFocus(GetDlgItem(page, IDC_VIA_TEXT));
    // Lets messages posted by the focus change arrive before the button is checked.
    pump(10);
    EXPECT_FALSE(sheet.applyEnabled());
    type(GetDlgItem(page, IDC_VIA_TEXT), "x");
    EXPECT_TRUE(sheet.applyEnabled());
}

class AdvancedPage : public testing::Test {
protected:
    void SetUp() override { freshSettings(); }
};

TEST_F(AdvancedPage, ShowsAndStoresTheSwitchesAndTheFolder) {
    gopherImages = 1;
    useLocal = 0;
    snprintf(localPath, sizeof localPath, "C:\\mirror");
    nocache = 1;
    Sheet sheet(kAdvanced);
    HWND page = sheet.current();
    EXPECT_EQ(checkState(page, IDC_GOPHER_IMAGES), UINT(BST_CHECKED));
    EXPECT_EQ(checkState(page, IDC_USE_LOCAL), UINT(BST_UNCHECKED));
    EXPECT_EQ(checkState(page, IDC_NOCACHE), UINT(BST_CHECKED));
    EXPECT_EQ(text(page, IDC_LOCAL_PATH), "C:\\mirror");
    EXPECT_FALSE(isEnabled(page, IDC_LOCAL_PATH));

    setText(page, IDC_LOCAL_PATH, "D:\\copies");  // stored though greyed out
    // Both boxes start at 1 and go to 0, while the use-local box is left alone and must stay 0, so
    // a mix-up between the switches would show.
    click(page, IDC_GOPHER_IMAGES);
    click(page, IDC_NOCACHE);
    sheet.apply();
    EXPECT_EQ(gopherImages, 0);
    EXPECT_EQ(useLocal, 0);
    EXPECT_STREQ(localPath, "D:\\copies");
    EXPECT_EQ(nocache, 0);
    uint32_t v = 9;
    std::string s;
    EXPECT_TRUE(readNumber("gopherImg", &v) && v == 0);
    EXPECT_TRUE(readNumber("useLocal", &v) && v == 0);
    EXPECT_TRUE(readText("localPath", &s) && s == "D:\\copies");
    EXPECT_TRUE(readNumber("nocache", &v) && v == 0);

    click(page, IDC_USE_LOCAL);
    // The field follows the box at once, before anything is applied.
    EXPECT_TRUE(isEnabled(page, IDC_LOCAL_PATH));
    setText(page, IDC_LOCAL_PATH, "");
    sheet.apply();
    EXPECT_EQ(useLocal, 1);
    EXPECT_STREQ(localPath, "");
    EXPECT_TRUE(readText("localPath", &s) && s.empty());
}

TEST_F(AdvancedPage, TypingInTheFolderEnablesApplyAndFocusingDoesNot) {
    // Enables the folder field so that it can take the focus; the Apply that follows clears the
    // button for the same reason as in the Via text test.
    useLocal = 1;
    Sheet sheet(kAdvanced);
    HWND page = sheet.current();
    sheet.apply();
    ASSERT_FALSE(sheet.applyEnabled());
    SetFocus(GetDlgItem(page, IDC_LOCAL_PATH));
    pump(10);
    EXPECT_FALSE(sheet.applyEnabled());
    type(GetDlgItem(page, IDC_LOCAL_PATH), "x");
    EXPECT_TRUE(sheet.applyEnabled());
}

}  // namespace
