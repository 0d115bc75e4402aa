// A blocked request in the history: marked, with what blocked it, and
// counted; an ordinary request's line stays the bare URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/Shell.h"
#include "proxy/Events.h"

namespace {
// Kept at file level because the sink is a plain function that receives only the text, so it has
// no other way to reach a test's own vector.
std::vector<std::string> lines;
// Each line is copied into a std::string, so the caller's buffer need not outlive the call.
void record(const char* text) { lines.push_back(text); }

BlockVerdict verdict(BlockVerdict::Source source, const char* list, const char* rule) {
    BlockVerdict v;
    v.source = source;
    v.list = list;
    v.rule = rule;
    return v;
}
}  // namespace

TEST(HistoryMarks, BlockedLinesNameTheRuleOrTheList) {
    EXPECT_EQ(blockedHistoryLine("http://ads.example/top.gif",
                                 verdict(BlockVerdict::kOwnRule, "", "ads.example/top.gif")),
              "http://ads.example/top.gif  [blocked by rule ads.example/top.gif]");
    EXPECT_EQ(blockedHistoryLine("http://t.example/x.js",
                                 verdict(BlockVerdict::kList, "Ads and trackers", "||t.example^$script")),
              "http://t.example/x.js  [blocked by list Ads and trackers: ||t.example^$script]");
    // A request given as host and port, without a scheme, goes into the line unchanged.
    EXPECT_EQ(blockedHistoryLine("ads.example:443", verdict(BlockVerdict::kOwnRule, "", ".ads.example")),
              "ads.example:443  [blocked by rule .ads.example]");
    // With an empty rule text the line falls back to "a rule", so the bracket never ends in a
    // blank.
    EXPECT_EQ(blockedHistoryLine("http://a.example/", verdict(BlockVerdict::kOwnRule, "", "")),
              "http://a.example/  [blocked by a rule]");
}

TEST(HistoryMarks, ReportsReachTheHistoryAndBlockedOnesAreCounted) {
    lines.clear();
    setHistorySink(record);
    // The test compares a difference, since blocks reported earlier in the same process may
    // already have raised the total.
    uint64_t before = blockedSinceStart();
    NewText("http://news.example/");
    reportBlocked("http://ads.example/a.gif", verdict(BlockVerdict::kOwnRule, "", "ads.example/a.gif"));
    reportBlocked("http://t.example/b", verdict(BlockVerdict::kList, "L", "||t.example^"));
    // Removed before the last report, so that one can reach only the counter; it also keeps later
    // tests from writing into this vector.
    setHistorySink(nullptr);
    // Counted without a history too (the Linux history may be off).
    reportBlocked("http://ads.example/c.gif", verdict(BlockVerdict::kOwnRule, "", "ads.example/c.gif"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "http://news.example/",
                         "http://ads.example/a.gif  [blocked by rule ads.example/a.gif]",
                         "http://t.example/b  [blocked by list L: ||t.example^]"}));
    // Two reports with the sink set and one without make 3; the ordinary request adds a line but
    // no count.
    EXPECT_EQ(blockedSinceStart() - before, 3u);
}
