// The request head as the server receives it: the rebuilt request line,
// the header rules per flag, no-cache lines, Via: and the body framing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proxy/HeaderRewrite.h"

namespace {

// Drives the request-line writer and the HeaderRewriter with small inputs and compares the bytes
// they leave in a ByteBuffer with literal heads. Most tests are tables of rows walked by one loop.
// The helper rewrite() runs the full order of calls: construct, addLine() for each line, finish(),
// then framing and length. Tests that expect a refusal, a target host or a full buffer drive the
// rewriter by hand, because they must look at its state or call more of it between those steps. No
// state is shared between rows: each gets its own buffer and rewriter.
const HeaderRules kNoRules = {false, false, false, false};
// The flags are positional, and true drops the header: User-Agent, the UA- family, Referer, From.
// The single-flag rows of HeadersDroppedPerFlag pin this order, so a reordered struct shows up
// there.
const HeaderRules kAllRules = {true, true, true, true};

// Holds copies of the results, since the buffer and the rewriter they come from are locals of
// rewrite() and end with it.
struct Rewritten {
    std::string head;
    BodyFraming framing;
    uint64_t length;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so work
// only in void functions. After a failed line it therefore goes on and still returns a head. The
// defaults switch every optional change off, so a test names just the arguments it is about.
Rewritten rewrite(const std::vector<std::string>& lines, const HeaderRules& rules = kNoRules,
                  ViaType via = noVia, const char* viastr = "", bool nocache = false) {
    // The second number is the limit, here 1 MiB, far above these heads. The first is no cap: the
    // head with no rules in HeadersDroppedPerFlag has 87 bytes and must come through whole.
    ByteBuffer out(64, 1 << 20);
    HeaderRewriter rw(out, rules, via, viastr, nocache);
    for (const std::string& l : lines) EXPECT_TRUE(rw.addLine(l.data(), unsigned(l.size())));
    EXPECT_TRUE(rw.finish());
    // Framing and length are read after finish(), because a later line can still change the
    // verdict: a second Content-Length with another value turns a valid length into an invalid
    // one.
    return {std::string(out.data(), out.size()), rw.framing(), rw.contentLength()};
}

// Covers the first line alone; the header lines go through HeaderRewriter and never through this
// helper.
std::string requestLine(const ForwardLine& fl) {
    ByteBuffer out(16, 1 << 16);
    EXPECT_TRUE(appendRequestLine(out, fl));
    return std::string(out.data(), out.size());
}

}  // namespace

TEST(HeaderRewriteTest, RequestLineIsRebuiltAsHttp10) {
    struct Row {
        ForwardLine line;
        const char* sent;
    } rows[] = {
        {{"GET", true, "http://", 7, "host", 80, "a.html", false}, "GET http://host/a.html HTTP/1.0\r\n"},
        {{"GET", false, "http://", 7, "host", 80, "a.html", false}, "GET /a.html HTTP/1.0\r\n"},
        {{"POST", true, "http://", 7, "host", 8000, "cgi?x=1", false},
         "POST http://host:8000/cgi?x=1 HTTP/1.0\r\n"},
        {{"POST", false, "http://", 7, "host", 8000, "cgi?x=1", false}, "POST /cgi?x=1 HTTP/1.0\r\n"},
        {{"GET", true, "http://", 7, "host", 80, "", false}, "GET http://host/ HTTP/1.0\r\n"},
        {{"GET", false, "http://", 7, "host", 80, "", false}, "GET / HTTP/1.0\r\n"},
        {{"GET", true, "http://", 7, "host", 80, "a", true}, "GET http://host/a\r\n"},
        {{"GET", false, "http://", 7, "host", 80, "a", true}, "GET /a\r\n"},
        {{"get", true, "", 0, "host", 80, "x", false}, "get host/x HTTP/1.0\r\n"},
        {{"GET", true, "ftp://", 6, "host", 21, "f", false}, "GET ftp://host:21/f HTTP/1.0\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        // The std::string on one side makes this a comparison of text; two char pointers would be
        // compared by address.
        EXPECT_EQ(requestLine(row.line), row.sent);
    }
}

// Most kinds need the whole name, so "Connection-Extra" and "Fromage" are other, while uaStar
// matches by the prefix "UA-". Recognising a name does not mean accepting it: "CONNECTION : close"
// has a kind here, yet addLine() refuses a name with a blank before the colon.
TEST(HeaderRewriteTest, HeaderKindsByNameInAnyCase) {
    struct Row {
        const char* line;
        HeaderKind kind;
    } rows[] = {
        {"Proxy-Connection: keep-alive", HeaderKind::proxyConnection},
        {"connection: close", HeaderKind::connection},
        {"CONNECTION : close", HeaderKind::connection},
        {"User-Agent: x", HeaderKind::userAgent},
        {"UA-CPU: x86", HeaderKind::uaStar},
        {"ua-color: 8", HeaderKind::uaStar},
        {"Referer: http://a/", HeaderKind::referer},
        {"From: me@example", HeaderKind::from},
        {"via: 1.1 cache", HeaderKind::via},
        {"content-length: 5", HeaderKind::contentLength},
        {"Transfer-Encoding: chunked", HeaderKind::transferEncoding},
        {" folded", HeaderKind::continuation},
        {"\tfolded", HeaderKind::continuation},
        {"Host: a", HeaderKind::host},
        {"expect: 100-continue", HeaderKind::expect},
        {"Connection-Extra: 1", HeaderKind::other},
        {"Fromage: 1", HeaderKind::other},
        {"Referer", HeaderKind::other},  // no colon: not that header
        {"", HeaderKind::other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string l = row.line;
        EXPECT_EQ(headerKind(l.data(), unsigned(l.size())), row.kind);
    }
}

TEST(HeaderRewriteTest, HeadersDroppedPerFlag) {
    // Connection and Proxy-Connection are missing from every expected head below, even with no
    // rule set: no flag governs them. The lines that stay keep their order.
    const std::vector<std::string> block = {
        "Host: h",         "Connection: keep-alive", "Proxy-Connection: keep-alive",
        "User-Agent: ua",  "UA-CPU: x86",            "UA-Color: 8",
        "Referer: r",      "From: f",                "Accept: */*",
    };
    struct Row {
        HeaderRules rules;
        const char* head;
    } rows[] = {
        {kNoRules,
         "Host: h\r\nUser-Agent: ua\r\nUA-CPU: x86\r\nUA-Color: 8\r\nReferer: r\r\nFrom: f\r\n"
         "Accept: */*\r\n\r\n"},
        {{true, false, false, false},
         "Host: h\r\nUA-CPU: x86\r\nUA-Color: 8\r\nReferer: r\r\nFrom: f\r\nAccept: */*\r\n\r\n"},
        {{false, true, false, false},
         "Host: h\r\nUser-Agent: ua\r\nReferer: r\r\nFrom: f\r\nAccept: */*\r\n\r\n"},
        {{false, false, true, false},
         "Host: h\r\nUser-Agent: ua\r\nUA-CPU: x86\r\nUA-Color: 8\r\nFrom: f\r\nAccept: */*\r\n\r\n"},
        {{false, false, false, true},
         "Host: h\r\nUser-Agent: ua\r\nUA-CPU: x86\r\nUA-Color: 8\r\nReferer: r\r\nAccept: */*\r\n\r\n"},
        {kAllRules, "Host: h\r\nAccept: */*\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head);
        EXPECT_EQ(rewrite(block, row.rules).head, row.head);
    }
}

TEST(HeaderRewriteTest, FoldedLinesFollowTheirHeader) {
    // The fold " b" vanishes with the User-Agent it belongs to. "\td" is joined to X-Kept, its tab
    // becoming one space, which gives "c d". Dropping only the first line of a header would hang "
    // b" on whatever header came before it.
    EXPECT_EQ(rewrite({"User-Agent: a", " b", "X-Kept: c", "\td"}, kAllRules).head,
              "X-Kept: c d\r\n\r\n");
}

// Each header block as the line reader hands it over (NUL bytes included),
// and what a server then receives, or the page the browser gets instead
// (with nothing sent).
TEST(HeaderRewriteTest, HeaderLinesAsEveryServerReadsThem) {
    // Built by count, because a std::string made from the literal "\0" stops at the terminator and
    // would be empty. The sums below then carry the byte into the line.
    const std::string nul(1, '\0');
    struct Row {
        std::vector<std::string> lines;
        const char* sent;  // the head, or the error page's message
    } rows[] = {
        // Names a lenient server reads differently, or that a strict one refuses.
        {{"Content-Length : 35"}, "Invalid header line"},
        {{"Content-Length\t: 35"}, "Invalid header line"},
        {{"Transfer-Encoding" + nul + ": chunked", "Content-Length: 40"}, "Invalid header line"},
        {{"Transfer Encoding: chunked", "Content-Length: 40"}, "Invalid header line"},
        {{"Host: h", "X" + nul + "Y: z"}, "Invalid header line"},
        {{"X Y: z"}, "Invalid header line"},
        {{"Host : O"}, "Invalid header line"},
        {{"Host: h", "no colon at all"}, "Invalid header line"},
        {{": no name"}, "Invalid header line"},
        {{"X(Y): z"}, "Invalid header line"},
        {{"\xe4rger: z"}, "Invalid header line"},
        {{" Content-Length: 35"}, "Invalid header line"},  // folded first line
        {{"Host: h", "X: 1", "Bad Name: 2", "Content-Length: 5"}, "Invalid header line"},
        // A fold is joined to its header before any rule reads either.
        {{"X-A: 1", " Content-Length: 35"}, "X-A: 1 Content-Length: 35\r\n\r\n"},
        {{"Host: h", " \t x", "\ty"}, "Host: h x y\r\n\r\n"},
        {{"Content-Length: 5", " 6"}, "Invalid Content-Length"},
        {{"Transfer-Encoding: gzip,", " chunked"}, "Unsupported Transfer-Encoding"},
        // Lengths and encodings.
        {{"Content-Length: 5", "Content-Length: 5"}, "Content-Length: 5\r\n\r\n"},
        {{"Content-Length: 5", "X: 1", "content-length: 005"}, "Content-Length: 5\r\nX: 1\r\n\r\n"},
        {{"Content-Length: 5", "Content-Length: 6"}, "Invalid Content-Length"},
        // Chunked alone is read here: its line does not go on.
        {{"TRANSFER-ENCODING:chunked", "X: 1"}, "X: 1\r\n\r\n"},
        {{"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, "Unsupported Transfer-Encoding"},
        {{"Transfer-Encoding: chunked", "Content-Length: 3"}, "Unsupported Transfer-Encoding"},
        // Every token character is allowed in a name; a value may hold any
        // byte but a control byte other than the tab.
        {{"Host: h", "X-Odd!#$%&'*+-.^_`|~: v", "Empty:", "Value: a:b c\t", "Text: caf\xe9"},
         "Host: h\r\nX-Odd!#$%&'*+-.^_`|~: v\r\nEmpty:\r\nValue: a:b c\t\r\nText: caf\xe9\r\n\r\n"},
        {{"X: a" + nul + "b"}, "Invalid header line"},
        {{"Content-Length: 5" + nul}, "Invalid header line"},
        {{"X: a\rContent-Length: 5"}, "Invalid header line"},
        {{"X: a\nb"}, "Invalid header line"},
        {{"X: \x01"}, "Invalid header line"},
        {{"X: del\x7f"}, "Invalid header line"},
        {{"X: 1", " a\x1b b"}, "Invalid header line"},
        // One Host: the same name again is said once, another is refused.
        {{"Host: h", "X: 1", "host:  H "}, "Host: h\r\nX: 1\r\n\r\n"},
        {{"Host: h", "Host: other"}, "Conflicting Host headers"},
        {{"Host: h", "Host:"}, "Conflicting Host headers"},
    };
    for (const Row& row : rows) {
        // front() needs a row with at least one line, so an empty block cannot be added to this
        // table.
        SCOPED_TRACE(row.lines.front());
        ByteBuffer out(64, 1 << 20);
        HeaderRewriter rw(out, kNoRules, noVia, "", false);
        for (const std::string& l : row.lines) {
            if (rw.invalidLine()) break;  // the worker stops reading there
            // True even for a line that is refused: the return value tells whether the buffer had
            // room, and invalidLine() tells whether the line was acceptable. Both have to be
            // asked.
            ASSERT_TRUE(rw.addLine(l.data(), unsigned(l.size())));
        }
        // Also called after a refused line, and must succeed then too. It is needed before the
        // verdicts, since a fold may still alter the last header: "Content-Length: 5" followed by
        // " 6" is no valid length.
        ASSERT_TRUE(rw.finish());
        std::string got = std::string(out.data(), out.size());
        // The message replaces whatever head was built, as earlier lines may already stand in the
        // buffer. The order matters when several verdicts could apply: an invalid line comes
        // first, because reading stopped there and the framing covers only the lines before it.
        if (rw.invalidLine())
            got = "Invalid header line";
        else if (rw.conflictingHost())
            got = "Conflicting Host headers";
        else if (rw.framing() == BodyFraming::invalidLength)
            got = "Invalid Content-Length";
        else if (rw.framing() == BodyFraming::transferEncoding)
            got = "Unsupported Transfer-Encoding";
        EXPECT_EQ(got, row.sent);
    }
}

// A tunnel's head goes on as written, through the same checks.
TEST(HeaderRewriteTest, TunnelHeadPassesUnchangedButChecked) {
    ByteBuffer out(64, 1 << 16);
    // The constructor with the buffer alone applies no rules, so Proxy-Connection survives here
    // although the other constructor drops it under any rules. Folds are still joined: " v" ends
    // up as "User-Agent: u v".
    HeaderRewriter head(out);
    for (const char* l : {"Host: h:443", "Proxy-Connection: keep-alive", "User-Agent: u", " v"})
        ASSERT_TRUE(head.addLine(l, unsigned(strlen(l))));
    ASSERT_TRUE(head.finish());
    EXPECT_EQ(std::string(out.data(), out.size()),
              "Host: h:443\r\nProxy-Connection: keep-alive\r\nUser-Agent: u v\r\n\r\n");
    EXPECT_FALSE(head.invalidLine());

    ByteBuffer bad(64, 1 << 16);
    HeaderRewriter refused(bad);
    // 8 is the length of "Host : h". The call returns true although the line is refused, so
    // invalidLine() is what shows the refusal.
    ASSERT_TRUE(refused.addLine("Host : h", 8));
    EXPECT_TRUE(refused.invalidLine());
}

TEST(HeaderRewriteTest, ViaAndNoCacheLines) {
    // The rewriter gets the finished text and copies it as it stands; building it from name and
    // port is the job of makeViaText(), tested below.
    const char* us = "1.0 N:8080 (Hushnet/0.3beta)";
    EXPECT_EQ(rewrite({"Host: h"}, kNoRules, genuine, us).head,
              "Host: h\r\nVia: 1.0 N:8080 (Hushnet/0.3beta)\r\n\r\n");
    // An existing Via line keeps its place in the head and our entry is added after a comma. Only
    // without such a line does a new one go at the end.
    EXPECT_EQ(rewrite({"Via: 1.1 cache", "Host: h"}, kNoRules, genuine, us).head,
              "Via: 1.1 cache, 1.0 N:8080 (Hushnet/0.3beta)\r\nHost: h\r\n\r\n");
    // Several Via lines are one list: we come once, at its end.
    EXPECT_EQ(rewrite({"Via: 1.0 a", "vIA: 1.1 b", " c", "Host: h"}, kNoRules, override, "me").head,
              "Via: 1.0 a\r\nvIA: 1.1 b c, me\r\nHost: h\r\n\r\n");
    EXPECT_EQ(rewrite({"Via: 1.1 cache"}, kNoRules, noVia, "").head, "Via: 1.1 cache\r\n\r\n");
    // Both lines follow the client's own headers. With a new Via line as well, they come before
    // it, as the next check fixes.
    EXPECT_EQ(rewrite({"Host: h"}, kNoRules, noVia, "", true).head,
              "Host: h\r\nPragma: no-cache\r\nCache-control: max-age=0\r\n\r\n");
    // An HTTP/0.9 request has no header lines but gets the rest.
    EXPECT_EQ(rewrite({}, kNoRules, override, "me", true).head,
              "Pragma: no-cache\r\nCache-control: max-age=0\r\nVia: me\r\n\r\n");
}

TEST(HeaderRewriteTest, ViaText) {
    char out[256];
    // The mode picks the source: genuine builds the text from name and port and ignores the given
    // string, override takes the string alone, noVia leaves an empty text.
    makeViaText(out, genuine, "ignored", "N", 8080);
    EXPECT_STREQ(out, "1.0 N:8080 (Hushnet/0.3beta)");
    makeViaText(out, override, "my proxy", "N", 8080);
    EXPECT_STREQ(out, "my proxy");
    makeViaText(out, noVia, "my proxy", "N", 8080);
    EXPECT_STREQ(out, "");
    std::string longName(400, 'n');
    makeViaText(out, genuine, "", longName.c_str(), 8080);
    // A long name is cut to the 256-byte array: 4 characters of "1.0 " plus 251 of the name make
    // 255, and the terminator takes the last byte. The port and the rest are lost, but the text
    // stays terminated.
    EXPECT_EQ(std::string(out), ("1.0 " + longName).substr(0, 255));
}

// Blanks around the digits and leading zeros are accepted; signs, commas, inner blanks and an
// empty value are not. 4294967296 is 2 to the 32nd, so the result must be wider than 32 bits. The
// 19-digit value is refused although a uint64_t could hold it.
TEST(HeaderRewriteTest, ContentLengthValues) {
    struct Row {
        const char* value;
        bool ok;
        uint64_t n;
    } rows[] = {
        {"5", true, 5},       {" 42 ", true, 42},         {"\t0", true, 0},
        {"007", true, 7},     {"4294967296", true, 4294967296ull},
        {"", false, 0},       {" ", false, 0},            {"1 2", false, 0},
        {"12abc", false, 0},  {"-1", false, 0},           {"+1", false, 0},
        {"5, 5", false, 0},   {"0x10", false, 0},         {"1234567890123456789", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // No row expects 99, so a parse that reports success without storing a number is noticed.
        uint64_t n = 99;
        std::string v = row.value;
        ASSERT_EQ(parseContentLength(v.data(), unsigned(v.size()), &n), row.ok);
        if (row.ok) {
            EXPECT_EQ(n, row.n);
        }
    }
}

TEST(HeaderRewriteTest, BodyFraming) {
    // The length counts only with BodyFraming::length; in other rows the 0 is a filler that the
    // loop does not compare. "Content-Length: 0" gives none, the same as no such header at all.
    struct Row {
        std::vector<std::string> lines;
        BodyFraming framing;
        uint64_t length;
    } rows[] = {
        {{"Host: h"}, BodyFraming::none, 0},
        {{"Content-Length: 0"}, BodyFraming::none, 0},
        {{"Content-Length: 12"}, BodyFraming::length, 12},
        {{"content-length: 12"}, BodyFraming::length, 12},
        {{"Content-Length: 12", "CONTENT-LENGTH: 12"}, BodyFraming::length, 12},
        // Digits of two lines are never run together into 12.
        {{"Content-Length: 1", "Content-Length: 2"}, BodyFraming::invalidLength, 0},
        {{"Content-Length: 1x2"}, BodyFraming::invalidLength, 0},
        {{"Content-Length:"}, BodyFraming::invalidLength, 0},
        {{"Content-Length: 1", " 2"}, BodyFraming::invalidLength, 0},
        {{"Transfer-Encoding: chunked"}, BodyFraming::chunked, 0},
        {{"transfer-encoding:  Chunked\t"}, BodyFraming::chunked, 0},
        {{"Transfer-Encoding: chunked, chunked"}, BodyFraming::transferEncoding, 0},
        {{"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, BodyFraming::transferEncoding, 0},
        {{"Transfer-Encoding: chunked", "Content-Length: 0"}, BodyFraming::transferEncoding, 0},
        {{"Transfer-Encoding: gzip", " chunked"}, BodyFraming::transferEncoding, 0},
        {{"transfer-encoding: identity", "Content-Length: 3"}, BodyFraming::transferEncoding, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines[0]);
        // Refused framings also pass through rewrite() without a failed call: a bad length or
        // encoding is reported by framing(), not by addLine() or finish().
        Rewritten r = rewrite(row.lines);
        EXPECT_EQ(r.framing, row.framing);
        if (row.framing == BodyFraming::length) {
            EXPECT_EQ(r.length, row.length);
        }
    }
    // Header lines that frame the body still go to the server as written.
    EXPECT_EQ(rewrite({"content-length: 12"}).head, "content-length: 12\r\n\r\n");
}

// With an absolute URL the server hears of the URL's host, whatever Host
// the browser wrote; a body read whole here gets its length at the end.
TEST(HeaderRewriteTest, HostFromTheUrlAndDeclaredLength) {
    // In the expected heads port 80 is left out and 8080 is written, the "user:pw@" part is
    // dropped, and a bare "::1" gets brackets while "[::1]" does not get a second pair. The new
    // Host line stands where the browser's stood, first or last.
    struct Row {
        const char* host;
        unsigned short port;
        std::vector<std::string> lines;
        const char* sent;
    } rows[] = {
        {"example.org", 80, {"Host: evil.example", "X: 1"}, "Host: example.org\r\nX: 1\r\n\r\n"},
        {"user:pw@Example.org", 8080, {"X: 1", "host: e"}, "X: 1\r\nHost: Example.org:8080\r\n\r\n"},
        {"::1", 8080, {"Host: [::1]:8080"}, "Host: [::1]:8080\r\n\r\n"},
        {"[::1]", 80, {"Host: x"}, "Host: [::1]\r\n\r\n"},
        {"example.org", 80, {"X: 1"}, "X: 1\r\n\r\n"},  // none written: none added
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sent);
        ByteBuffer out(64, 1 << 16);
        HeaderRewriter rw(out, kNoRules, noVia, "", false);
        // Set before the first line is added, as a Host line may come first in the block.
        rw.setTargetHost(row.host, row.port);
        for (const std::string& l : row.lines) ASSERT_TRUE(rw.addLine(l.data(), unsigned(l.size())));
        ASSERT_TRUE(rw.finish());
        EXPECT_EQ(std::string(out.data(), out.size()), row.sent);
    }
    ByteBuffer out(64, 1 << 16);
    HeaderRewriter rw(out, kNoRules, override, "me", false);
    for (const char* l : {"Transfer-Encoding: chunked", "Expect: 100-Continue"})
        ASSERT_TRUE(rw.addLine(l, unsigned(strlen(l))));
    ASSERT_TRUE(rw.finish());
    // The value matches in any case, and the Expect line itself still goes on to the server.
    EXPECT_TRUE(rw.expectsContinue());
    // Comes after finish() and yet lands before the blank line that closes the head, behind the
    // Via line. The chunked Transfer-Encoding line is gone by then, so the head declares one
    // framing only.
    ASSERT_TRUE(rw.declareLength(1234567));
    EXPECT_EQ(std::string(out.data(), out.size()), "Expect: 100-Continue\r\nVia: me\r\nContent-Length: 1234567\r\n\r\n");
}

TEST(HeaderRewriteTest, HeadStopsAtTheBufferLimit) {
    ByteBuffer out(16, 100);
    HeaderRewriter rw(out, kNoRules, noVia, "", false);
    // 3 + 57 makes 60 bytes, or 62 with the line end. One such line fits into the limit of 100;
    // two would need 124, so the second call must return false and leave no more than 100 bytes in
    // the buffer.
    std::string line = "X: " + std::string(57, 'x');
    EXPECT_TRUE(rw.addLine(line.data(), unsigned(line.size())));
    EXPECT_FALSE(rw.addLine(line.data(), unsigned(line.size())));
    EXPECT_LE(out.size(), 100u);
}
