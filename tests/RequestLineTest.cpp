// The request line taken apart: tokens, versions, URL normalisation, the
// host/port/path split, image paths and CONNECT authorities.
#include <gtest/gtest.h>

#include <string>

#include "proxy/RequestLine.h"

namespace {

// The line reader always leaves CR or LF right after a line; so do we.
struct Line {
    // For "GET" the buffer holds G, E, T, CR, LF. A last token with no blank behind it can then be
    // ended by writing over the CR, which lies inside the buffer; without that write the
    // comparison would see the line end too.
    explicit Line(const std::string& text) : buf(text + "\r\n") {}
    // The pointer is writable and leads into buf, so it holds only while this Line lives and buf
    // is left alone.
    char* data() { return &buf[0]; }
    std::string buf;
};

std::string orNone(const char* p) { return p ? std::string(p) : std::string("<none>"); }

}  // namespace

// Runs of spaces and tabs count as one separator, letter case is kept, and whatever follows the
// third token is left out. The method is never null, even for an empty line; the URL and the
// version are null when the line ends before them.
TEST(RequestLineTest, TokensAreCutInPlace) {
    struct Row {
        const char* line;
        const char* method;
        const char* url;
        const char* http;
    } rows[] = {
        {"GET http://host/ HTTP/1.0", "GET", "http://host/", "HTTP/1.0"},
        {"get http://host/ HTTP/1.0", "get", "http://host/", "HTTP/1.0"},
        {"GET \t http://host/a\t  HTTP/1.1 extra tokens", "GET", "http://host/a", "HTTP/1.1"},
        {"GET http://host/a", "GET", "http://host/a", "<none>"},
        {"GET http://host/a ", "GET", "http://host/a", ""},
        {"GET", "GET", "<none>", "<none>"},
        {"", "", "<none>", "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        Line line(row.line);
        RequestTokens t;
        tokeniseRequestLine(line.data(), t);
        EXPECT_EQ(orNone(t.method), row.method);
        EXPECT_EQ(orNone(t.url), row.url);
        EXPECT_EQ(orNone(t.http), row.http);
    }
}

// A well-formed version with other numbers is unknown, a malformed one invalid. Digits may be
// missing after the dot ("HTTP/1." is 1.0), but the dot itself may not. The two huge numbers are
// 2^32 + 1 and 2^32 + 9: in 32 bits they would come out as 1 and 9, and so pass as 1.9 and 0.9.
TEST(RequestLineTest, VersionRules) {
    struct Row {
        const char* http;  // nullptr: no version token
        VersionCheck result;
        // A pair of zeros means that the row makes no claim about the numbers, only about the
        // result.
        uint32_t hi, lo;
    } rows[] = {
        {"HTTP/1.0", VersionCheck::accepted, 1, 0},
        {"HTTP/1.1", VersionCheck::accepted, 1, 1},
        {"http/1.7", VersionCheck::accepted, 1, 7},
        {"HTTP/0.9", VersionCheck::accepted, 0, 9},
        {nullptr, VersionCheck::accepted, 0, 9},
        {"HTTP/1.", VersionCheck::accepted, 1, 0},
        {"HTTP/2.0", VersionCheck::unknown, 2, 0},
        {"HTTP/0.8", VersionCheck::unknown, 0, 8},
        {"HTTP/4294967297.9", VersionCheck::unknown, 0, 0},  // must not wrap to 1.x
        {"HTTP/0.4294967305", VersionCheck::unknown, 0, 0},  // nor to 0.9
        {"HTTP/1", VersionCheck::invalid, 0, 0},
        {"HTTP/1.0x", VersionCheck::invalid, 0, 0},
        {"HTTP1.0", VersionCheck::invalid, 0, 0},
        {"FTP/1.0", VersionCheck::invalid, 0, 0},
        {"", VersionCheck::invalid, 0, 0},
    };
    for (const Row& row : rows) {
        // The version may be null in this table, hence orNone rather than the bare pointer.
        SCOPED_TRACE(orNone(row.http));
        // No row expects 99, so a number that the call fails to store shows up in the rows that
        // check it.
        uint32_t hi = 99, lo = 99;
        EXPECT_EQ(checkHttpVersion(row.http, &hi, &lo), row.result);
        // One nonzero number is enough to check both: for "HTTP/1.0" the 1 lets the minor 0 be
        // compared as well.
        if (row.hi || row.lo) {
            EXPECT_EQ(hi, row.hi);
            EXPECT_EQ(lo, row.lo);
        }
    }
}

TEST(RequestLineTest, FullUrlWrittenAsPathIsNormalised) {
    struct Row {
        const char* url;
        const char* normalised;
    } rows[] = {
        {"/http://host/a", "http://host/a"},
        {"/http:/host/a", "http://host/a"},
        {"/d:/x", "d://x"},
        {"/", "/"},
        {"/help/page.html", "/help/page.html"},
        {"/a:b/c", "/a:b/c"},  // the colon is not right before the slash
        {"http://host/a", "http://host/a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // The added NUL is a character of the string proper, so the callee may write to that byte;
        // the terminator std::string keeps for itself must not be changed.
        std::string buf = std::string(row.url) + '\0';
        char* url = &buf[0];
        normaliseUrl(url);
        // The result is read through url, not buf, so the check holds whether the pointer was
        // moved or the bytes were.
        EXPECT_STREQ(url, row.normalised);
    }
}

// A missing or empty port means 80. The path comes without its leading slash but keeps its query,
// and user information stays in the host. Host names keep their letter case, while IPv6 addresses
// are rewritten in one lower-case form.
TEST(RequestLineTest, UrlSplitTable) {
    struct Row {
        const char* url;
        bool ok;
        const char* host;
        unsigned port;
        const char* path;
        unsigned schemeLen;
    } rows[] = {
        {"http://host/a/b.gif", true, "host", 80, "a/b.gif", 7},
        {"http://host:8000/", true, "host", 8000, "", 7},
        {"http://host", true, "host", 80, "", 7},
        {"http://host:81/q?x=1", true, "host", 81, "q?x=1", 7},
        {"http://host:/a", true, "host", 80, "a", 7},
        {"http://host:", true, "host", 80, "", 7},
        {"http://host:65535/", true, "host", 65535, "", 7},
        {"http://user:pw@host/a", true, "user:pw@host", 80, "a", 7},
        {"http://user:pw@host:82/a", true, "user:pw@host", 82, "a", 7},
        {"HTTP://Host/A", true, "Host", 80, "A", 7},
        {"ftp:/host/x", true, "host", 80, "x", 5},
        {"host/x", true, "host", 80, "x", 0},
        {"http://host/a:b", true, "host", 80, "a:b", 7},
        {"http://host:8a/", false, "", 0, "", 0},
        {"http://host:-1/", false, "", 0, "", 0},
        {"http://host:65536/", false, "", 0, "", 0},
        {"http://host:4294967376/", false, "", 0, "", 0},  // would wrap to 80
        // IPv6 literals keep their brackets; their colons are no port's.
        {"http://[::1]/a", true, "[::1]", 80, "a", 7},
        {"http://[::1]:8080/a", true, "[::1]", 8080, "a", 7},
        {"http://[::1]", true, "[::1]", 80, "", 7},
        {"http://[fe80::1:2]:81", true, "[fe80::1:2]", 81, "", 7},
        {"http://u:p@[::1]:82/", true, "u:p@[::1]", 82, "", 7},
        {"http://[::1]:8a/", false, "", 0, "", 0},
        // Every way of writing an IPv6 address is the same host.
        {"http://[0:0::1]/", true, "[::1]", 80, "", 7},
        {"http://[0000:0000:0000:0000:0000:0000:0000:0001]:81/", true, "[::1]", 81, "", 7},
        {"http://[2001:DB8:0:0:1:0:0:1]/", true, "[2001:db8::1:0:0:1]", 80, "", 7},
        {"http://[1::2:3:4:5:6:7]/a", true, "[1:0:2:3:4:5:6:7]", 80, "a", 7},  // longer
        {"http://[::ffff:7f00:1]/", true, "[::ffff:127.0.0.1]", 80, "", 7},      // longer
        {"http://[::FFFF:127.0.0.1]?q", true, "[::ffff:127.0.0.1]", 80, "?q", 7},
        {"http://[1:2:3:4:5:6:7:8]/", true, "[1:2:3:4:5:6:7:8]", 80, "", 7},
        {"http://[::]/", true, "[::]", 80, "", 7},
        {"http://[fe80::1%25eth0]/", true, "[fe80::1%25eth0]", 80, "", 7},  // not an address alone
        {"http://[1:2:3:4:5:6:7:8:9]/", true, "[1:2:3:4:5:6:7:8:9]", 80, "", 7},
        {"http://[1::2::3]/", true, "[1::2::3]", 80, "", 7},
        // A query or fragment right after the host: the same host and path
        // as with the slash, and a fragment never goes on.
        {"http://blocked.example?x=1", true, "blocked.example", 80, "?x=1", 7},
        {"http://blocked.example:81?x=1/y", true, "blocked.example", 81, "?x=1/y", 7},
        {"http://[::1]?q", true, "[::1]", 80, "?q", 7},
        {"http://host#frag", true, "host", 80, "", 7},
        {"http://host/a#frag?x", true, "host", 80, "a", 7},
        {"http://host/a?x#f", true, "host", 80, "a?x", 7},
        {"http://host?#f", true, "host", 80, "?", 7},
        {"http://host:8a?x", false, "", 0, "", 0},
        // Trailing dots name the same host.
        {"http://a.example./x", true, "a.example", 80, "x", 7},
        {"http://a.example.:81/", true, "a.example", 81, "", 7},
        {"http://a.example..?x", true, "a.example", 80, "?x", 7},
        {"http://./", true, "", 80, "", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        std::string buf = std::string(row.url) + '\0';
        UrlParts u;
        // Fresh for each row, since the checks below take an empty string to mean that it was not
        // needed. The parts may point into either one, so both must live as long as u is read.
        std::string spare, spareHost;
        ASSERT_EQ(splitUrl(&buf[0], u, spare, spareHost), row.ok);
        // The empty strings and zeros in the refused rows are fillers and are never compared.
        if (!row.ok) continue;
        EXPECT_STREQ(u.host, row.host);
        EXPECT_EQ(u.port, row.port);
        EXPECT_STREQ(u.path, row.path);
        EXPECT_EQ(u.schemeLen, row.schemeLen);
        // The parts start in spare if the split had to fill it, otherwise in the caller's own
        // buffer.
        EXPECT_EQ(u.scheme, spare.empty() ? &buf[0] : spare.data());
        if (!spareHost.empty()) {
            EXPECT_EQ(u.host, spareHost.data());
        }
    }
}

// Only the end of the path counts, in any letter case and with its dot. As splitUrl leaves the
// query in the path, "pic.gif?1" does not pass for an image.
TEST(RequestLineTest, ImagePaths) {
    EXPECT_TRUE(isImagePath("pic.GIF"));
    EXPECT_TRUE(isImagePath("a/b.jpg"));
    EXPECT_TRUE(isImagePath("x.JpEg"));
    EXPECT_TRUE(isImagePath(".gif"));
    EXPECT_FALSE(isImagePath("pic.gif?1"));
    EXPECT_FALSE(isImagePath("gif"));
    EXPECT_FALSE(isImagePath("page.html"));
    EXPECT_FALSE(isImagePath(""));
}

TEST(RequestLineTest, ConnectRecognitionAndAuthority) {
    EXPECT_TRUE(isConnectLine("CONNECT host:443 HTTP/1.0", 25));
    EXPECT_TRUE(isConnectLine("connect host:443", 16));
    // The word alone is not enough: a space must follow it within the given length, and neither a
    // tab nor another letter will do.
    EXPECT_FALSE(isConnectLine("CONNECT", 7));
    EXPECT_FALSE(isConnectLine("CONNECTS host", 13));
    EXPECT_FALSE(isConnectLine("CONNECT\thost", 12));

    // Unlike in a URL, a colon with no port after it is refused here, and the default is 443.
    // After a closing bracket only a colon or the end may follow, and an opening bracket needs its
    // partner.
    struct Row {
        const char* authority;
        bool ok;
        const char* host;
        unsigned port;
    } rows[] = {
        {"host:443", true, "host", 443},
        {"host", true, "host", 443},
        {"10.0.0.1:8443", true, "10.0.0.1", 8443},
        {"host:1", true, "host", 1},
        {"host:65535", true, "host", 65535},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {"host:44x", false, "", 0},
        {"[::1]:8443", true, "[::1]", 8443},
        {"[::1]", true, "[::1]", 443},
        {"[2001:db8::5]:1", true, "[2001:db8::5]", 1},
        {"[::1]:", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[::1:443", false, "", 0},
        {"a.example.:443", true, "a.example", 443},
        {"a.example.", true, "a.example", 443},
        {"[0::1]:8443", true, "[::1]", 8443},
        {"[::ffff:7f00:1]", true, "[::ffff:127.0.0.1]", 443},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.authority);
        std::string buf = std::string(row.authority) + '\0';
        // Neither host nor port has a value yet, so both may be read only once splitAuthority has
        // returned true.
        char* host;
        unsigned short port;
        // Needed for "[::ffff:7f00:1]", whose rewritten form is longer than buf; it has to outlive
        // the reads of host below.
        std::string spareHost;
        ASSERT_EQ(splitAuthority(&buf[0], &host, &port, spareHost), row.ok);
        if (!row.ok) continue;
        EXPECT_STREQ(host, row.host);
        EXPECT_EQ(port, row.port);
    }
}
