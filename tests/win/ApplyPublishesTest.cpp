// Every page's Apply publishes what it applied: connections that start
// afterwards work with the new values, and nothing is published before.
#include <gtest/gtest.h>

#include "app/win/Resource.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"
#include "win/PageHarness.h"

using namespace pagetest;

TEST(ApplyPublishes, EachPageWhatItApplied) {
    freshSettings();
    publishSettings();
    Sheet sheet(kGeneral);
    setText(sheet.show(kGeneral), IDC_PROXY_HOST, "cache.example");
    HWND privacy = sheet.show(kPrivacy);
    click(privacy, IDC_VIA_OVERRIDE);
    setText(privacy, IDC_VIA_TEXT, "1.1 mine");
    click(privacy, IDC_ANON_REFERER);
    HWND advanced = sheet.show(kAdvanced);
    click(advanced, IDC_USE_LOCAL);
    setText(advanced, IDC_LOCAL_PATH, "C:\\copies");
    click(sheet.show(kDebug1), IDC_AUTO_RETRY);

    std::shared_ptr<const SettingsSnapshot> before = currentSettings();
    EXPECT_STREQ(before->proxname, kDefaultProxyHost);
    EXPECT_EQ(before->autoRetry, 0u);

    sheet.apply();
    std::shared_ptr<const SettingsSnapshot> after = currentSettings();
    EXPECT_STREQ(after->proxname, "cache.example");
    EXPECT_EQ(after->viaType, override);
    EXPECT_STREQ(after->viaText, "1.1 mine");
    EXPECT_EQ(after->anonReferer, 1);
    EXPECT_EQ(after->useLocal, 1);
    EXPECT_STREQ(after->localPath, "C:\\copies");
    EXPECT_EQ(after->autoRetry, 1u);
    // A snapshot already taken is never changed.
    EXPECT_STREQ(before->viaText, "");
}
