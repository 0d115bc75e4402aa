// The status window's request history: lines kept only as far as they fit
// the client area, newest first.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/ContextMode.h"
#include "app/shell/Shell.h"
#include "app/win/History.h"
#include "app/win/Hushnet.h"
#include "win/AppHarness.h"

using namespace apptest;

namespace {
void addLines(int count, const char* prefix) {
    for (int i = 0; i < count; ++i) NewText((std::string(prefix) + std::to_string(i)).c_str());
}

TEST(History, KeepsOnlyTheLinesThatFitAndNeverBringsTrimmedOnesBack) {
    wipeSettings();
    App app(CM_SET_FOREGROUND | CM_POST_NULL | CM_HIDE_MODE_IN_TITLE | CM_SHOW_WINDOW);
    ASSERT_TRUE(app.started());
    // The default 300 x 50 window: a line or two of its small client area.
    addLines(20, "http://example.test/small/");
    int small = HistoryItem::used;
    EXPECT_GE(small, 1);
    EXPECT_LE(small, 3);
    ASSERT_NE(HistoryItem::first, nullptr);
    EXPECT_STREQ(HistoryItem::first->text, "http://example.test/small/19");
    EXPECT_EQ(HistoryItem::last->next, nullptr);
    EXPECT_EQ(HistoryItem::first->prev, nullptr);

    // Larger: the trimmed lines stay gone; new ones fill the space.
    MoveWindow(hwnd, 100, 100, 400, 400, TRUE);
    pump(100);
    EXPECT_EQ(HistoryItem::used, small);
    addLines(40, "http://example.test/large/?a=1&b=2/");
    int large = HistoryItem::used;
    EXPECT_GT(large, small + 5);
    EXPECT_LT(large, 40);
    EXPECT_STREQ(HistoryItem::first->text, "http://example.test/large/?a=1&b=2/39");

    // Minimised: no client area, no history.
    ShowWindow(hwnd, SW_MINIMIZE);
    pump(100);
    NewText("http://example.test/minimised");
    EXPECT_EQ(HistoryItem::used, 0);
    EXPECT_EQ(HistoryItem::first, nullptr);
    EXPECT_EQ(HistoryItem::last, nullptr);
    EXPECT_EQ(app.close(), 0);
}

TEST(History, HiddenWindowStillTrims) {
    wipeSettings();
    App app;
    ASSERT_TRUE(app.started());
    ASSERT_FALSE(IsWindowVisible(hwnd));
    addLines(30, "http://example.test/hidden/");
    EXPECT_LE(HistoryItem::used, 3);
    // A repaint draws what is left without changing it.
    int kept = HistoryItem::used;
    InvalidateRect(hwnd, nullptr, TRUE);
    pump(100);
    EXPECT_EQ(HistoryItem::used, kept);
    EXPECT_EQ(app.close(), 0);
}
TEST(History, ABlockedRequestIsMarkedAndCounted) {
    wipeSettings();
    App app(CM_SET_FOREGROUND | CM_POST_NULL | CM_SHOW_WINDOW);
    ASSERT_TRUE(app.started());
    MoveWindow(hwnd, 100, 100, 400, 300, TRUE);
    pump(100);
    uint64_t before = blockedSinceStart();
    BlockVerdict verdict;
    verdict.source = BlockVerdict::kList;
    verdict.list = "Ads";
    verdict.rule = "||ads.example^";
    reportBlocked("http://ads.example/top.gif", verdict);
    NewText("http://news.example/");
    pump(100);
    ASSERT_NE(HistoryItem::first, nullptr);
    ASSERT_NE(HistoryItem::first->next, nullptr);
    EXPECT_STREQ(HistoryItem::first->text, "http://news.example/");
    EXPECT_STREQ(HistoryItem::first->next->text,
                 "http://ads.example/top.gif  [blocked by list Ads: ||ads.example^]");
    EXPECT_EQ(blockedSinceStart() - before, 1u);
    // The window draws with the count line on top (a repaint must not
    // disturb the lines).
    InvalidateRect(hwnd, nullptr, TRUE);
    pump(100);
    EXPECT_STREQ(HistoryItem::first->text, "http://news.example/");
    EXPECT_EQ(app.close(), 0);
}
}  // namespace
