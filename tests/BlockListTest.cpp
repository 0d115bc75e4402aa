// Hosts files and adblock-style lists: which lines become which rules, why
// the others are left out, and that an import is all or nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/AdblockList.h"
#include "filters/BlockListImport.h"
#include "filters/HostsList.h"

namespace {

// Puts a whole rule into one string, so that one comparison covers host, type and path. A rule for
// a whole host reads ".ads.example ...", and start "img/" with end ".gif" reads "img/....gif",
// where the fourth dot belongs to the end.
std::string shown(const ListRule& r) {
    return r.host + (r.type == EXACT ? " =" + r.exact : " " + r.start + "..." + r.end);
}

// A null rule with reason -1 is a line passed over without being counted, such as a comment or an
// empty line.
struct LineCase {
    const char* line;
    const char* rule;   // as shown(), or null when the line is skipped
    int reason;         // the skip reason, -1: none counted
};

// Runs a single line through a parser and checks both results, the rules made and the skip
// counters. SCOPED_TRACE adds the line to each failure message, since the cases share these
// checks.
void check(void (*parse)(const char*, size_t, BlockListParse&), const LineCase& c) {
    SCOPED_TRACE(c.line);
    BlockListParse out;
    std::string text(c.line);
    parse(text.data(), text.size(), out);
    std::vector<std::string> rules;
    for (const ListRule& r : out.rules) rules.push_back(shown(r));
    if (c.rule)
        EXPECT_EQ(std::vector<std::string>{c.rule}, rules);
    else
        EXPECT_TRUE(rules.empty()) << rules[0];
    // The expected reason must have been counted once and the others not at all. With reason -1 no
    // k is equal to it, so every counter must be 0.
    for (int k = 0; k < kSkipReasons; ++k) EXPECT_EQ(k == c.reason ? 1u : 0u, out.skipped[k]) << kSkipReasonText[k];
}

// Hosts come out with a leading dot and their case kept. In a path closed by | one * splits start
// from end; a second *, or one inside an open path, is skipped as a pattern. The options
// third-party, 3p and all leave the rule usable, while a single other one, as in
// "third-party,image", is enough to skip it.
TEST(AdblockList, EachKindOfLine) {
    const LineCase cases[] = {
        {"||ads.example^", ".ads.example ...", -1},
        {"||ads.example", ".ads.example ...", -1},
        {"||Ads.Example^$third-party", ".Ads.Example ...", -1},
        {"||cdn.example/ads/", ".cdn.example ads/...", -1},
        {"||cdn.example/ads/*", ".cdn.example ads/...", -1},
        {"||cdn.example/pixel.gif|", ".cdn.example =pixel.gif", -1},
        {"||cdn.example/img/*.gif|", ".cdn.example img/....gif", -1},
        {"||cdn.example/a*b*c|", nullptr, kSkipPattern},
        {"||cdn.example/a*b", nullptr, kSkipPattern},
        {"||cdn.example/file.pdf^$all", ".cdn.example =file.pdf", -1},
        {"||cdn.example/ads^x", nullptr, kSkipPattern},
        {"||ads.example^$3p,all", ".ads.example ...", -1},
        {"bare.example", ".bare.example ...", -1},
        {"banner", nullptr, kSkipNoHost},
        {"||ads*.example^", nullptr, kSkipPattern},
        {"||ads.example:8080^", nullptr, kSkipPattern},
        {"||ads.example^$script", nullptr, kSkipOptions},
        {"||ads.example^$third-party,image", nullptr, kSkipOptions},
        {"@@||good.example^", nullptr, kSkipException},
        {"example.com##.banner", nullptr, kSkipCosmetic},
        {"##.ad", nullptr, kSkipCosmetic},
        {"example.com#@#.ad", nullptr, kSkipCosmetic},
        {"example.com#?#div:has(a)", nullptr, kSkipCosmetic},
        {"example.com#$#abort-on-property-read x", nullptr, kSkipCosmetic},
        {"/banner\\d+\\.gif/", nullptr, kSkipRegex},
        {"/ads/*", nullptr, kSkipNoHost},
        {"-banner-", nullptr, kSkipNoHost},
        {"|https://ads.example/", nullptr, kSkipNoHost},
        {"! a comment", nullptr, -1},
        {"[Adblock Plus 2.0]", nullptr, -1},
        {"", nullptr, -1},
    };
    for (const LineCase& c : cases) check(parseAdblockList, c);

    // A NUL in a path would leave a stored rule other than the one read.
    BlockListParse out;
    // The length is given because a string built from the literal alone would end at the NUL.
    const std::string nul("||cdn.example/a\0b.gif|", 22);
    parseAdblockList(nul.data(), nul.size(), out);
    EXPECT_TRUE(out.rules.empty());
    EXPECT_EQ(1u, out.skipped[kSkipPattern]);
}

TEST(HostsList, EachKindOfLine) {
    const LineCase cases[] = {
        {"0.0.0.0 ads.example", "ads.example ...", -1},
        {"127.0.0.1\tads.example  # a comment", "ads.example ...", -1},
        {"::1 ads.example", "ads.example ...", -1},
        {"0.0.0.0 localhost", nullptr, kSkipLocalhost},
        {"127.0.0.1 LocalHost.localdomain", nullptr, kSkipLocalhost},
        {"::1 ip6-loopback", nullptr, kSkipLocalhost},
        {"192.168.1.1 router.example", nullptr, kSkipAddress},
        {"0.0.0.0 bad/name", nullptr, kSkipBadName},
        {"0.0.0.0 .dot.example", nullptr, kSkipBadName},
        {"0.0.0.0 a..example", nullptr, kSkipBadName},
        {"# 0.0.0.0 commented.example", nullptr, -1},
        {"   ", nullptr, -1},
    };
    for (const LineCase& c : cases) check(parseHostsList, c);

    BlockListParse out;
    // The first line names two hosts and gives two rules, so c.example is the third. It also
    // stands on a last line without a line end.
    std::string several = "0.0.0.0 a.example b.example\r\n0.0.0.0 c.example";
    parseHostsList(several.data(), several.size(), out);
    ASSERT_EQ(3u, out.rules.size());
    EXPECT_EQ("c.example", out.rules[2].host);
}

// The hosts case with a byte order mark is written as two literals because a hex escape takes in
// every hex digit that follows, so the 0 of the address would become part of it.
TEST(BlockListImport, FormatIsToldFromTheContent) {
    struct {
        const char* text;
        ListFormat format;
    } cases[] = {
        {"Hushnet Filter File 0\r\n", ListFormat::filterFile},
        {"[Adblock Plus 2.0]\n! Title: x\n", ListFormat::adblockList},
        {"! Title: x\n||a.example^\n", ListFormat::adblockList},
        {"# hosts\n127.0.0.1 localhost\n0.0.0.0 a.example\n", ListFormat::hostsFile},
        {"\xEF\xBB\xBF" "0.0.0.0 a.example\n", ListFormat::hostsFile},
        {"just some text\nnothing here\n", ListFormat::unknown},
        {"", ListFormat::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format, detectListFormat(c.text, strlen(c.text))) << c.text;
}

// Of the five blocking lines without a skipped option, ads.example is added once, its repeat and
// held.example count as present, and the two rules on good.example fall to the exception. The
// exception line itself is still counted as skipped.
TEST(BlockListImport, AddsNewRulesCountsTheRestAndHonoursExceptions) {
    const std::string list =
        "[Adblock Plus 2.0]\n"
        "! comment\n"
        "||ads.example^\n"
        "||ads.example^$third-party\n"   // the same rule again
        "||held.example^\n"              // the list holds it already
        "||good.example/ads/\n"
        "||good.example^\n"
        "@@||GOOD.example^$document\n"   // takes both rules on good.example out
        "example.com##.banner\n"
        "||x.example^$script\n";
    FilterList rules;
    // Has the leading dot that a || line produces; without it the list's rule for held.example
    // would not be the same rule.
    rules.add(".held.example", PARTIAL, "", "", "");
    // Being static, it can be used by the lambda without a capture, and a lambda with no capture
    // converts to a plain function pointer. It is set to 0 separately because a static keeps its
    // value when the test is repeated in one process.
    static int calls;
    calls = 0;
    ImportReport r = importRuleList(list.data(), list.size(), rules,
                                    [](HffWindow, uint32_t, Filter*) { ++calls; });
    EXPECT_EQ(1, calls);
    EXPECT_EQ(ListFormat::adblockList, r.format);
    EXPECT_EQ(1, r.added);
    EXPECT_EQ(2, r.present);
    EXPECT_EQ(2, r.exceptionRemoved);
    EXPECT_EQ(1u, r.skipped[kSkipCosmetic]);
    EXPECT_EQ(1u, r.skipped[kSkipOptions]);
    EXPECT_EQ(1u, r.skipped[kSkipException]);
    // The held rule and the one added.
    EXPECT_EQ(2u, rules.count());
    EXPECT_EQ(1, rules.matchFilters("sub.ads.example", "x"));
    EXPECT_EQ(0, rules.matchFilters("good.example", "ads/x"));

    // Only reasons that were counted get a line, and the order is the report's own: exceptions
    // come before options here, although the list has them in another order.
    std::vector<std::string> lines = importReportLines(r);
    EXPECT_EQ((std::vector<std::string>{"Read as: adblock-style list", "Rules added: 1",
                                        "Rules already present: 2", "Rules left out for exceptions: 2",
                                        "Skipped, page element (cosmetic) rules: 1", "Skipped, exceptions: 1",
                                        "Skipped, rules with options (request types, pages): 1"}),
              lines);
}

// Text of no known format and a file that cannot be opened both throw, and the one rule held
// before must still be the only one after each.
TEST(BlockListImport, AListOfNoKnownFormatChangesNothing) {
    FilterList rules;
    rules.add("a.example", PARTIAL, "", "", "");
    const std::string text = "hello\nworld\n";
    // Caught by hand rather than with EXPECT_THROW because the message is checked too.
    try {
        importRuleList(text.data(), text.size(), rules);
        FAIL() << "no error";
    } catch (const FilterFileError& e) {
        EXPECT_STREQ(kNotARuleList, e.what());
    }
    EXPECT_EQ(1u, rules.count());
    EXPECT_THROW(importRuleFile("no-such-dir/none.txt", rules), FilterFileError);
    EXPECT_EQ(1u, rules.count());
}

}  // namespace
