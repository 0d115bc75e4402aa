// The answer to a blocked request: the page for a page load, the
// transparent image for everything else, and nothing of the request
// reaching the page unescaped.
#include <gtest/gtest.h>

#include <string>

#include "net/sock.h"
#include "proxy/BlockedAnswer.h"
#include "proxy/LocalAnswers.h"
#include "support/Loopback.h"

namespace {

// Each test hands a BlockRequest and a verdict to the code that answers blocked requests and
// compares the bytes or the page that come back. This helper runs the sending side over a
// connected loopback pair: it sends on b, closes b so that readAll on a sees the end, and returns
// everything received. Nothing reads while the answer is being sent, so the answer has to fit in
// the sockets' buffers.
std::string answerFor(const char* url, const BlockRequest& request, const BlockVerdict& verdict) {
    Socket a, b;
    EXPECT_TRUE(testnet::connectedPair(a, b));
    sendBlockedAnswer(b, url, request, verdict);
    b.disconnect();
    return testnet::readAll(a);
}

BlockVerdict ownRule(const char* text) {
    BlockVerdict v;
    v.source = BlockVerdict::kOwnRule;
    v.rule = text;
    return v;
}

}  // namespace

// A Sec-Fetch-Dest with text in it settles the matter alone, so an iframe is no page load even
// when it accepts HTML. Without it, Accept must begin with text/html, in any letter case and after
// optional blanks; "application/json, text/html" names it second and fails.
TEST(BlockedAnswerTest, OnlyAPageLoadIsAPageLoad) {
    struct Row {
        const char* dest;
        const char* accept;
        bool page;
    } rows[] = {
        {"document", "text/html,application/xhtml+xml", true},
        {"document", nullptr, true},
        {"Document", "*/*", true},  // the header decides, whatever Accept says
        {"image", "text/html", false},
        {"iframe", "text/html", false},
        {"script", nullptr, false},
        {nullptr, "text/html,application/xhtml+xml;q=0.9", true},  // an older browser
        {nullptr, " TEXT/HTML", true},
        {"", "text/html", true},  // an empty header counts as not sent
        {nullptr, "image/avif,image/webp,*/*", false},
        {nullptr, "*/*", false},
        {nullptr, "application/json, text/html", false},
        {nullptr, nullptr, false},
    };
    for (const Row& r : rows) {
        BlockRequest req;
        req.secFetchDest = r.dest;
        req.accept = r.accept;
        EXPECT_EQ(isPageLoad(req), r.page) << (r.dest ? r.dest : "-") << " / "
                                           << (r.accept ? r.accept : "-");
    }
}

TEST(BlockedAnswerTest, APageLoadGetsThePageAndTheRestTheImage) {
    BlockRequest page;
    page.secFetchDest = "document";
    std::string answer = answerFor("http://ads.example/top.html", page, ownRule("ads.example/top.html"));
    // Stops the test when there is no blank line, since npos + 4 would wrap round to 3 and cut the
    // answer at a meaningless place.
    size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    std::string head = answer.substr(0, end + 4), body = answer.substr(end + 4);
    EXPECT_EQ(head.find("HTTP/1.0 403 Forbidden\r\n"), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(body, blockedPage("http://ads.example/top.html", ownRule("ads.example/top.html")));
    EXPECT_NE(body.find("<title>Blocked by Hushnet</title>"), std::string::npos);
    EXPECT_NE(body.find("http://ads.example/top.html"), std::string::npos);
    EXPECT_NE(body.find("your own filter rule <code>ads.example/top.html</code>"), std::string::npos);

    // Accept asks for HTML here, yet the destination "image" wins and the GIF is sent.
    BlockRequest image;
    image.secFetchDest = "image";
    image.accept = "text/html";
    std::string gif = answerFor("http://ads.example/top.html", image, ownRule("x"));
    // 64 bytes of head and 42 of image. The size is asserted first because substr(64) throws on a
    // shorter string.
    ASSERT_EQ(gif.size(), 64u + 42u);
    EXPECT_EQ(gif.substr(64), std::string(reinterpret_cast<const char*>(kTransparentGif), 42));
}

TEST(BlockedAnswerTest, ThePageNamesTheListAndEscapesEveryText) {
    BlockVerdict v;
    v.source = BlockVerdict::kList;
    v.list = "Ads & <Trackers>";
    v.rule = "||ads.example^$script,domain=\"a'b\"";
    std::string page = blockedPage("http://ads.example/<script>alert(1)</script>?a=1&b=\"2\"\x01", v);
    EXPECT_NE(page.find("the rule <code>||ads.example^$script,domain=&quot;a&#39;b&quot;</code> of "
                        "the block list <b>Ads &amp; &lt;Trackers&gt;</b>"),
              std::string::npos)
        << page;
    // The ampersand between the parameters is escaped once, and the control byte 1 at the end of
    // the address shows as a question mark.
    EXPECT_NE(page.find("http://ads.example/&lt;script&gt;alert(1)&lt;/script&gt;?a=1&amp;b=&quot;2&quot;?"),
              std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // Nothing on it can change a setting: no link, no form, no script.
    for (const char* tag : {"<a ", "<form", "<button", "<input", "<img", "<iframe", "<meta http-equiv"})
        EXPECT_EQ(page.find(tag), std::string::npos) << tag;
}
