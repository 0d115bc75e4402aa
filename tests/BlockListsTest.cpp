// Block lists matched as they are written: each piece of the syntax and
// each option with a request it must block next to one it must pass, the
// privacy choices where a request does not show what a rule asks, hosts
// files, what reading a list leaves out and refuses, and the decision with
// the own rules and the allowed sites.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filters/BlockDecision.h"
#include "filters/BlockLists.h"
#include "filters/Filter.h"

namespace {

// One request in short form, filled in by position: a case that sets only accept writes nullptr
// for referer and dest before it. Fields left out stay null, which stands for a header the browser
// did not send.
struct Request {
    const char* url;  // "host/path"; "CONNECT host" for a tunnel
    const char* referer = nullptr;
    const char* dest = nullptr;    // Sec-Fetch-Dest
    const char* accept = nullptr;
    const char* origin = nullptr;
};

// Splits the short url into the fields of a BlockRequest and asks decideBlock.
// "cdn.example/ad?x=1" gives host "cdn.example" and path "ad?x=1", with the query kept; "CONNECT
// ads.example:443" gives host "ads.example" and an empty path. The request only points into the
// local strings, which live until the decision is made.
BlockVerdict decide(const Request& r) {
    std::string url(r.url);
    BlockRequest b;
    b.isConnect = url.compare(0, 8, "CONNECT ") == 0;
    // Eight characters are the word and its space, leaving "ads.example:443".
    if (b.isConnect) url.erase(0, 8);
    size_t slash = url.find('/');
    // With no slash, find gives npos and substr takes the whole text as the host.
    std::string host = url.substr(0, slash);
    // Only a tunnel loses its port; a port written in a plain url would stay part of the host.
    if (b.isConnect) host = host.substr(0, host.find(':'));
    // The path goes without its leading slash. The npos test is needed because npos + 1 wraps to
    // 0, and substr(0) would then return the host as the path.
    std::string path = slash == std::string::npos ? "" : url.substr(slash + 1);
    b.host = host.c_str();
    b.path = path.c_str();
    b.referer = r.referer;
    b.origin = r.origin;
    b.secFetchDest = r.dest;
    b.accept = r.accept;
    return decideBlock(b);
}

// Passes the length along with the bytes, so a zero byte inside the text does not end it. A
// refused source gives a null pointer, with the reason in report.refusal.
std::shared_ptr<const CompiledList> compile(const std::string& text, ListReport& report) {
    return readList(text.data(), text.size(), report);
}

// Makes text the only list in force, under the name "test", which a verdict then reports as its
// list. allowed holds the allowed sites.
void installOnly(const std::string& text, std::vector<std::string> allowed = {}) {
    ListReport report;
    auto list = compile(text, report);
    // A failed ASSERT returns from this function alone: the calling test goes on, with whatever
    // lists were installed before.
    ASSERT_TRUE(list) << report.refusal;
    installLists({ListInForce{"test", list}}, std::move(allowed));
}

// list is the text of a whole list, so a case can hold a rule and its exception on separate lines.
// blocked is the expected outcome.
struct MatchCase {
    const char* list;
    Request request;
    bool blocked;
};

// The installed lists and the active filters belong to the whole process, not to a test, so they
// have to be reset around each one.
class BlockListsTest : public ::testing::Test {
protected:
    // Without own rules, a block can only come from the list a test installs.
    void SetUp() override { setActiveFilters(nullptr); }
    // Clears the lists as well, since SetUp does not: a test that follows would otherwise start
    // with the last list installed here.
    void TearDown() override {
        installLists({}, {});
        setActiveFilters(nullptr);
    }
    // Installs each case's list anew, so no case depends on the one before, and goes on after a
    // failed case.
    void run(const std::vector<MatchCase>& cases) {
        for (const MatchCase& c : cases) {
            // Names the failing case in the output. The null checks are needed because a
            // std::string cannot be built from a null pointer. accept and origin are not printed,
            // so cases that differ only there are told apart by their rule.
            SCOPED_TRACE(std::string(c.list) + "  <-  " + c.request.url +
                         (c.request.referer ? std::string(" from ") + c.request.referer : "") +
                         (c.request.dest ? std::string(" dest ") + c.request.dest : ""));
            installOnly(c.list);
            // Reduces the verdict to blocked or not; which rule or list decided is checked in
            // other tests.
            EXPECT_EQ(c.blocked, bool(decide(c.request)));
        }
    }
};

// A page that is third party to the hosts in the rules, and that $domain=news.example and
// exceptions for ||news.example^ apply to.
const char* const kPage = "http://news.example/article";

TEST_F(BlockListsTest, PatternsMatchAsWritten) {
    run({
        // || anchors at the host and every name below it, never inside a name.
        {"||ads.example^", {"ads.example/x.js"}, true},
        {"||ads.example^", {"cdn.ads.example/x.js"}, true},
        {"||ads.example^", {"badads.example/x.js"}, false},
        {"||ads.example^", {"ads.example.org/x.js"}, false},
        {"||ads.example", {"ads.example.org/x.js"}, true},  // no ^: a name beginning
        // ^ is a separator or the end, never a letter, digit or _-.%
        {"||cdn.example/ad^", {"cdn.example/ad?x=1"}, true},
        {"||cdn.example/ad^", {"cdn.example/ad"}, true},
        {"||cdn.example/ad^", {"cdn.example/ad/1"}, true},
        {"||cdn.example/ad^", {"cdn.example/ads"}, false},
        {"||cdn.example/ad^", {"cdn.example/ad-1"}, false},
        {"||cdn.example/ad^", {"cdn.example/ad.gif"}, false},
        // * anywhere.
        {"/adframe/*/img^", {"any.example/x/adframe/7/img?x"}, true},
        {"/adframe/*/img^", {"any.example/x/adframe/7/imgs"}, false},
        {"||cdn.example/a*b*c|", {"cdn.example/a1b2c"}, true},
        {"||cdn.example/a*b*c|", {"cdn.example/a1b2cd"}, false},
        {"||ads*.example^", {"ads7.example/"}, true},
        {"||ads*.example^", {"news.example/"}, false},
        // A pattern with no host matches anywhere in the URL.
        {"&ad_type=", {"x.example/q?a=1&ad_type=2"}, true},
        {"&ad_type=", {"x.example/q?a=1&adtype=2"}, false},
        {".adservice.google.", {"www.adservice.google.com/x"}, true},
        {".adservice.google.", {"adservice.google.com/x"}, false},
        // | anchors at the URL's start or end.
        {"|http://ads.", {"ads.example/"}, true},
        {"|http://ads.", {"x.ads.example/"}, false},
        {"swf|", {"x.example/movie.swf"}, true},
        {"swf|", {"x.example/movie.swf?x"}, false},
        // Letter case is ignored unless $match-case.
        {"||cdn.example/Ads/", {"cdn.example/aDS/x"}, true},
        {"||CDN.example/ads/", {"cdn.example/ads/x"}, true},
        {"||cdn.example/Ads/$match-case", {"cdn.example/Ads/x"}, true},
        {"||cdn.example/Ads/$match-case", {"cdn.example/ads/x"}, false},
    });
}

// An ordinary exception is compared with the request itself, a $document one with the page in the
// Referer. So "@@||news.example^$document" lifts the block on ads.example for kPage, but not for
// another page or when no Referer is sent, and the same line without $document lifts nothing
// there. In the $badfilter case, ||other.example^ keeps one rule in the list, as a list left with
// none is refused.
TEST_F(BlockListsTest, ExceptionsAllowOnlyWhatTheyMatch) {
    run({
        // A path-limited exception allows that path, nothing else.
        {"||adnxs.com^\n@@||adnxs.com/ast/ast.js$domain=zone.msn.com\n", {"ib.adnxs.com/ut/v3"}, true},
        {"||adnxs.com^\n@@||adnxs.com/ast/ast.js$domain=zone.msn.com\n",
         {"acdn.adnxs.com/ast/ast.js", "https://zone.msn.com/"}, false},
        {"||adnxs.com^\n@@||adnxs.com/ast/ast.js$domain=zone.msn.com\n",
         {"acdn.adnxs.com/ast/ast.js", "https://other.example/"}, true},
        // An exception below a domain rule.
        {"||segment.com^$third-party\n@@||cdn.segment.com/analytics-next/\n",
         {"cdn.segment.com/analytics-next/bundle.js", kPage}, false},
        {"||segment.com^$third-party\n@@||cdn.segment.com/analytics-next/\n",
         {"api.segment.com/v1/t", kPage}, true},
        // $important beats exceptions, whole-page ones too.
        {"||ads.example^$important\n@@||ads.example^\n", {"ads.example/x"}, true},
        {"||ads.example^$important\n@@||news.example^$document\n", {"ads.example/x", kPage}, true},
        // @@...$document: nothing is blocked on that site's pages.
        {"||ads.example^\n@@||news.example^$document\n", {"ads.example/x", kPage}, false},
        {"||ads.example^\n@@||news.example^$document\n", {"ads.example/x", "http://blog.example/"}, true},
        {"||ads.example^\n@@||news.example^$document\n", {"ads.example/x"}, true},
        // A plain exception is no whole-page one.
        {"||ads.example^\n@@||news.example^\n", {"ads.example/x", kPage}, true},
        // $badfilter cancels its rule.
        {"||ads.example^\n||ads.example^$badfilter\n||other.example^\n", {"ads.example/x"}, false},
    });
}

TEST_F(BlockListsTest, PartyAndDomainOptionsReadThePage) {
    run({
        {"||track.example^$third-party", {"track.example/p", kPage}, true},
        {"||track.example^$third-party", {"track.example/p", "https://www.track.example/"}, false},
        {"||track.example^$3p", {"a.track.example/p", nullptr, nullptr, nullptr, "https://news.example"}, true},
        {"||track.example^$first-party", {"track.example/p", "https://www.track.example/"}, true},
        {"||track.example^$1p", {"track.example/p", kPage}, false},
        {"||track.example^$~third-party", {"track.example/p", kPage}, false},
        // Registrable domains by the public suffixes: co.uk names differ.
        {"||a.co.uk^$third-party", {"a.co.uk/x", "http://b.co.uk/"}, true},
        {"||a.co.uk^$third-party", {"x.a.co.uk/x", "http://a.co.uk/"}, false},
        {"/ad.js$domain=news.example", {"cdn.example/ad.js", "http://www.news.example/"}, true},
        {"/ad.js$domain=news.example", {"cdn.example/ad.js", "http://blog.example/"}, false},
        {"/ad.js$domain=example|~blog.example", {"cdn.example/ad.js", "http://blog.example/"}, false},
        {"/ad.js$domain=example|~blog.example", {"cdn.example/ad.js", kPage}, true},
        {"/ad.js$domain=news.*", {"cdn.example/ad.js", "http://news.co.uk/"}, true},
        // No page (a typed address, a tunnel): privacy first.
        {"||track.example^$third-party", {"track.example/p"}, true},
        {"||track.example^\n@@||track.example^$third-party", {"track.example/p"}, true},
        {"||track.example^\n@@||track.example^$third-party", {"track.example/p", kPage}, false},
        {"||track.example^$first-party", {"track.example/p"}, false},
        {"/ad.js$domain=news.example", {"cdn.example/ad.js"}, false},
        {"/ad.js$domain=~news.example", {"cdn.example/ad.js"}, true},
    });
}

// The type comes from Sec-Fetch-Dest, Accept or the path's extension, and Sec-Fetch-Dest overrides
// the extension: a.js fetched as "image" is no script. When nothing tells the type, $script does
// not match but $~script does. Some names differ between header and option: "empty" is
// xmlhttprequest, "iframe" is subdocument, "manifest" is other. In "$script,popup" the script half
// still works, whereas a rule with $popup alone is left out on reading.
TEST_F(BlockListsTest, TypeOptionsReadTheRequest) {
    run({
        {"||cdn.example^$script", {"cdn.example/a", nullptr, "script"}, true},
        {"||cdn.example^$script", {"cdn.example/a", nullptr, "image"}, false},
        {"||cdn.example^$image", {"cdn.example/a", nullptr, nullptr, "image/avif,image/webp,*/*"}, true},
        {"||cdn.example^$stylesheet", {"cdn.example/a", nullptr, nullptr, "text/css,*/*;q=0.1"}, true},
        {"||cdn.example^$script", {"cdn.example/a.js"}, true},  // the extension tells
        {"||cdn.example^$script", {"cdn.example/a.js", nullptr, "image"}, false},  // the browser knows better
        {"||cdn.example^$script", {"cdn.example/a"}, false},  // nothing tells: needs a type
        {"||cdn.example^$~script", {"cdn.example/a"}, true},  // only a negation
        {"||cdn.example^$~script", {"cdn.example/a", nullptr, "script"}, false},
        {"||cdn.example^$xmlhttprequest", {"cdn.example/a", nullptr, "empty"}, true},
        {"||cdn.example^$subdocument", {"cdn.example/a", nullptr, "iframe"}, true},
        {"||cdn.example^$subdocument", {"cdn.example/a", nullptr, "document"}, false},
        {"||cdn.example^$document", {"cdn.example/a", nullptr, "document"}, true},
        {"||cdn.example^$font", {"cdn.example/f.woff2"}, true},
        {"||cdn.example^$media", {"cdn.example/a", nullptr, "video"}, true},
        {"||cdn.example^$ping", {"cdn.example/a", nullptr, "script"}, false},
        {"||cdn.example^$other", {"cdn.example/a", nullptr, "manifest"}, true},
        {"||cdn.example^$all", {"cdn.example/a", nullptr, "document"}, true},
        {"||cdn.example^$redirect=noop.js", {"cdn.example/a.js"}, true},
        {"||cdn.example^$script,popup", {"cdn.example/a", nullptr, "script"}, true},
    });
}

// A tunnel shows neither path, type nor page, so a rule or exception that depends on a path or
// type does not apply. That works in both directions: "||ads.example/banner/" does not block the
// tunnel, and "@@||ads.example/lib.js" does not open it. $third-party still blocks, as for any
// request without a page.
TEST_F(BlockListsTest, ATunnelIsDecidedByItsHostAlone) {
    run({
        {"||ads.example^", {"CONNECT ads.example:443"}, true},
        {"||ads.example^$third-party", {"CONNECT x.ads.example:443"}, true},
        {"ads.example", {"CONNECT ads.example:443"}, false},       // no host anchor
        {"||ads.example/banner/", {"CONNECT ads.example:443"}, false},  // a path
        {"||ads.example^$script", {"CONNECT ads.example:443"}, false},  // a type
        {"||ads.example^\n@@||ads.example/lib.js", {"CONNECT ads.example:443"}, true},
        {"||ads.example^\n@@||ads.example^", {"CONNECT ads.example:443"}, false},
        {"||ads.example^\n@@||cdn.ads.example^", {"CONNECT cdn.ads.example:443"}, false},
        {"0.0.0.0 ads.example\n", {"CONNECT www.ads.example:443"}, true},
    });
}

// Mixes lines that give rules with one or more of each kind that is left out, then checks both the
// counts and the decisions.
TEST_F(BlockListsTest, HostsFilesBlockTheNameAndTheNamesBelowIt) {
    const char* hosts =
        "# a hosts file\r\n127.0.0.1 localhost\r\n0.0.0.0 ads.example track.example # two\r\n"
        "::1 ip6-localhost\r\n10.0.0.1 router.example\r\n0.0.0.0 bad..name\r\n";
    ListReport report;
    auto list = compile(hosts, report);
    ASSERT_TRUE(list);
    EXPECT_TRUE(report.hostsFile);
    EXPECT_EQ(2u, report.rules);
    EXPECT_EQ(2u, report.skipped[kListSkipLocalhost]);
    EXPECT_EQ(1u, report.skipped[kListSkipAddress]);
    // "bad..name" has an empty label between its dots.
    EXPECT_EQ(1u, report.skipped[kListSkipBadName]);
    installLists({ListInForce{"hosts", list}}, {});
    EXPECT_TRUE(decide({"ads.example/"}));
    // A hosts entry also covers deeper names, here two labels below track.example.
    EXPECT_TRUE(decide({"a.b.track.example/x"}));
    EXPECT_FALSE(decide({"router.example/"}));
    // Names are compared by whole labels, so ads.example does not cover xads.example.
    EXPECT_FALSE(decide({"xads.example/"}));
    EXPECT_FALSE(decide({"localhost/"}));
}

// Each line left out is counted under one reason. The byte-order mark, the [Adblock Plus 2.0]
// header and the ! comment are not counted under any reason checked here. A new line in the text
// needs its count below raised to match.
TEST_F(BlockListsTest, LeftOutLinesAreCountedByReasonAndNeverAdded) {
    const char* text =
        "\xEF\xBB\xBF||first.example^\r\n"  // a byte-order mark, then the first rule
        "[Adblock Plus 2.0]\r\n! Title: test\r\n"
        "example.com##.banner\r\n##.ad\r\nexample.com#@#.ad\r\n"
        "||a.example^$removeparam=utm\r\n||a.example^$csp=script-src 'none'\r\n"
        "||a.example^$redirect-rule=noop.js\r\n"
        "||a.example^$unknownoption\r\n||a.example^$method=post\r\n"
        "/banner[0-9]+/\r\n"
        "||a.example^$popup\r\n"
        "||.dead.example^\r\n*\r\n||caf\xC3\xA9.example^\r\n"
        "@@||a.example^$elemhide\r\n"
        "||gone.example^\r\n||gone.example^$badfilter\r\n"
        "||b.example^\r\n";
    ListReport report;
    auto list = compile(text, report);
    ASSERT_TRUE(list) << report.refusal;
    EXPECT_FALSE(report.hostsFile);
    EXPECT_EQ(2u, report.rules);  // first.example and b.example
    // The three lines with ## or #@#, and the $elemhide exception, which also concerns only page
    // elements.
    EXPECT_EQ(4u, report.skipped[kListSkipCosmetic]);
    // $removeparam, $csp and $redirect-rule: they alter a request or response instead of blocking
    // it.
    EXPECT_EQ(3u, report.skipped[kListSkipContent]);
    // $unknownoption and $method=post. The rule is dropped whole, because applying it without the
    // option would block more than it asks.
    EXPECT_EQ(2u, report.skipped[kListSkipOption]);
    EXPECT_EQ(1u, report.skipped[kListSkipRegex]);
    // The rule whose only type is $popup.
    EXPECT_EQ(1u, report.skipped[kListSkipNeverApplies]);
    // A host starting with a dot, a lone * that would match everything, and a host with bytes
    // outside ASCII.
    EXPECT_EQ(3u, report.skipped[kListSkipBadPattern]);
    // The rule for gone.example and its $badfilter line together count once.
    EXPECT_EQ(1u, report.skipped[kListSkipCancelled]);
    installLists({ListInForce{"t", list}}, {});
    // Shows that the byte-order mark did not become part of the first pattern.
    EXPECT_TRUE(decide({"first.example/"}));
    EXPECT_FALSE(decide({"gone.example/"}));
}

// Each kind of unusable source has its own message, compared word for word. The binary case passes
// its length, 8 escaped bytes and 7 of " random", because the zero byte at the third place would
// otherwise end the string there.
TEST_F(BlockListsTest, SourcesWithNoRuleAreRefusedWithAClearMessage) {
    struct {
        std::string text;
        const char* refusal;
    } cases[] = {
        {"", "The list is empty"},
        {"\xEF\xBB\xBF \r\n\r\n", "The list is empty"},
        {std::string("\x13\x9f\x00\xff\x42\x17\x88\x01 random", 15), "Not a block list: the file holds binary data"},
        {"<!DOCTYPE html>\n<html><body>Not found</body></html>\n", "Not a block list: it is an HTML page"},
        {"! only comments\n! and\nexample.com##.ad\n", "Not a block list: no line is a rule a proxy can apply"},
        {"this is a letter, not a list\nof rules at all\n", "Not a block list: no line is a rule a proxy can apply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ListReport report;
        EXPECT_FALSE(compile(c.text, report));
        EXPECT_EQ(c.refusal, report.refusal);
    }
    // Random bytes of every value.
    std::string noise;
    // A fixed seed gives the same 4096 bytes in every run, so a failure can be repeated.
    uint32_t x = 12345;
    for (int k = 0; k < 4096; ++k) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte, as the low bits of this kind of generator repeat after short cycles.
        noise += char(x >> 24);
    }
    ListReport report;
    EXPECT_FALSE(compile(noise, report));
    // Any message will do here; the test does not fix which check turns the noise away.
    EXPECT_FALSE(report.refusal.empty());
}

// Works in hours: 4 days give 96, which is also the result when no Expires line is found. 30 days
// are cut to 14 days, or 336 hours, and 0 hours are raised to 1. The line is read from # comments
// too, as hosts files have them, and from a text that holds no rule.
TEST_F(BlockListsTest, ExpiresIsReadAndClamped) {
    struct {
        const char* text;
        unsigned hours;
    } cases[] = {
        {"! Title: x\n! Expires: 4 days (update frequency)\n||a^\n", 96},
        {"! Expires: 12 hours\n", 12},
        {"! Expires: 1 d\n", 24},
        {"! Expires: 30 days\n", 14 * 24},
        {"! Expires: 0 hours\n", 1},
        {"# Expires: 2 days\n0.0.0.0 a.example\n", 48},
        {"||a.example^\n", 96},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hours, listExpiresHours(c.text, strlen(c.text))) << c.text;
}

// Combines all three sources of a decision and checks which one the verdict names.
TEST_F(BlockListsTest, OwnRulesFirstThenListsAndAllowedSitesAboveBoth) {
    auto own = std::make_unique<FilterList>();
    own->add(".own.example", PARTIAL, "", "", "");
    // Hands the filters over; own is null from here on.
    setActiveFilters(std::move(own));
    installOnly("||ads.example^\n", {"news.example", "*.allowed.example"});
    BlockVerdict v = decide({"x.own.example/a"});
    EXPECT_EQ(BlockVerdict::kOwnRule, v.source);
    // An own rule is reported in its display form, not as the ".own.example" passed to add().
    EXPECT_EQ("http://*.own.example/ ... ", v.rule);
    v = decide({"ads.example/a"});
    EXPECT_EQ(BlockVerdict::kList, v.source);
    EXPECT_EQ("test", v.list);
    // A list rule is reported as it is written in the list.
    EXPECT_EQ("||ads.example^", v.rule);
    EXPECT_FALSE(decide({"ads.example/a", "http://www.news.example/"}));  // from an allowed page
    EXPECT_FALSE(decide({"ads.allowed.example/a"}));
    EXPECT_FALSE(decide({"own.example/a", "https://news.example/"}));     // own rules too
    // notnews.example ends in the same letters as the allowed site but not at a dot, so it is
    // another site and the block stands.
    EXPECT_TRUE(decide({"ads.example/a", "http://notnews.example/"}));
    EXPECT_FALSE(decide({"news.example.org/a"}));
}

// Exceptions are looked up across the whole installed set, not just in the list that holds the
// blocking rule.
TEST_F(BlockListsTest, ExceptionsOfOneListAllowWhatAnotherBlocks) {
    ListReport r1, r2;
    auto blocks = compile("||ads.example^\n", r1);
    auto allows = compile("@@||ads.example/ok/\n", r2);
    installLists({{"blocks", blocks}, {"allows", allows}}, {});
    EXPECT_TRUE(decide({"ads.example/bad"}));
    EXPECT_FALSE(decide({"ads.example/ok/x"}));
}

// Requests decided on several threads while the lists are replaced as fast
// as they can be: each decision is that of one whole set or the other.
TEST(BlockListsConcurrency, SetsSwappedWhileRequestsAreDecided) {
    // Both lists are compiled once, before the threads start, and shared by every set installed
    // later, so the loop below exercises the swap and not the reading.
    ListReport report;
    std::string a = "||a.example^\n", b = "||b.example^\n@@||a.example^\n||a.example/x^$important\n";
    auto listA = readList(a.data(), a.size(), report);
    auto listB = readList(b.data(), b.size(), report);
    // A set has to be in force before the first worker runs, since a worker counts an unblocked
    // a.example/x as wrong.
    installLists({{"a", listA}}, {});
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // The three decisions of a round may fall under different sets, so each is checked on
            // its own and never against another.
            while (!stop) {
                // Set A blocks all of a.example; set B all of b.example and
                // a.example/x alone; each answer names the set's own rule.
                BlockVerdict ax = decide({"a.example/x"});
                BlockVerdict ay = decide({"a.example/y"});
                BlockVerdict by = decide({"b.example/y"});
                // Both sets block a.example/x, B through its $important rule in spite of the
                // exception, so a pass is wrong at any moment. The comparison catches a list name
                // from one set paired with a rule from the other.
                if (!ax || (ax.list == "a") != (ax.rule == "||a.example^")) ++wrong;
                // B allows a.example/y, so a pass is fine here, but a block can only come from A's
                // rule.
                if (ay && (ay.list != "a" || ay.rule != "||a.example^")) ++wrong;
                // The mirror case: only B has a rule for b.example.
                if (by && (by.list != "b" || by.rule != "||b.example^")) ++wrong;
            }
        });
    // Even rounds install B and odd ones A. The allowed site, which matches no request here,
    // changes along with the lists.
    for (int round = 0; round < 2000; ++round) {
        if (round % 2)
            installLists({{"a", listA}}, {});
        else
            installLists({{"b", listB}}, {"nothing.example"});
    }
    stop = true;
    // Wait for the workers before clearing the lists: one still running would find a.example/x
    // unblocked and count it as wrong.
    for (auto& w : workers) w.join();
    // This test has no fixture, so it clears the lists itself.
    installLists({}, {});
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
