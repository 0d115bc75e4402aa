// The error page, byte for byte, as the browser receives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/sock.h"
#include "proxy/HttpError.h"
#include "support/Loopback.h"

namespace {
// Sends error pages through one end of a loopback socket pair, reads them at the other and
// compares them with a page put together here from the same message. pageFor() does the sending
// and reading, expectedPage() the assembling, and describeSocketError() supplies the words for
// tests with an error code. Those words may differ between systems, so the page is checked against
// whatever that function returns.
std::string pageFor(const char* msg, bool winerr, unsigned long err) {
    Socket a, b;
    EXPECT_TRUE(testnet::connectedPair(a, b));
    HttpError(b, msg, winerr, err);
    // The page carries no Content-Length, so the closed connection is what marks its end for the
    // reader. Writing and reading share one thread, which works because the page is small enough
    // for the socket buffers.
    b.disconnect();
    return testnet::readAll(a);
}

// The message appears twice, in the title and in the h2. With no description its whole line is
// left out, not sent empty.
std::string expectedPage(const std::string& msg, const std::string& description) {
    std::string page =
        "HTTP/1.0 400 Hushnet Detected Error\r\nContent-Type: text/html\r\n\r\n"
        "<html><head><title>Hushnet error: " + msg +
        "</title></head><body>\r\n<h1>Hushnet error</h1><h2>" + msg + "</h2>\r\n";
    if (!description.empty()) page += description + "\r\n";
    return page + "</body></html>\r\n";
}
}  // namespace

TEST(HttpErrorTest, PageWithoutErrorCodeHasNoDescriptionWhateverErrHolds) {
    EXPECT_EQ(pageFor("No request given", false, 0), expectedPage("No request given", ""));
    // The code 10061 is passed with winerr false and must leave no trace in the page.
    EXPECT_EQ(pageFor("Only \"http://\" proxy requests supported", false, 10061),
              expectedPage("Only \"http://\" proxy requests supported", ""));
}

TEST(HttpErrorTest, FixedPartsHaveTheirLengths) {
    std::string page = pageFor("X", false, 0);
    EXPECT_EQ(page.find("X"), 98u);
    // 98 bytes run up to the message in the title: 64 of HTTP head, 19 of tags, 15 of "Hushnet
    // error: ". Then come the message, 49 bytes up to its second place, the message again, 7 for
    // "</h2>" with its line end and 16 for the closing tags: 172 in all.
    EXPECT_EQ(page.size(), 98u + 1 + 49 + 1 + 7 + 16);
}

TEST(HttpErrorTest, SocketErrorsAreExplainedInWordsWithTheirName) {
    struct Row {
        unsigned long code;
        const char* builtIn;  // the words of the built-in table, the name after them
        const char* name;
    } rows[] = {
        {10061, "Connection refused (WSAECONNREFUSED)", "(WSAECONNREFUSED)"},
        {10054, "Connection reset by peer (WSAECONNRESET)", "(WSAECONNRESET)"},
        {10060, "Connection timed out (WSAETIMEDOUT)", "(WSAETIMEDOUT)"},
        {10048, "Address already in use (WSAEADDRINUSE)", "(WSAEADDRINUSE)"},
        {11001, "Host not found (WSAHOST_NOT_FOUND)", "(WSAHOST_NOT_FOUND)"},
        {11002, "Temporary failure in name resolution; try again (WSATRY_AGAIN)", "(WSATRY_AGAIN)"},
        {12345, "Error number 12345", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        char description[1024];
        describeSocketError(row.code, description, sizeof description);
        std::string text = description;
#ifdef _WIN32
        // The system may have words of its own (without the full stop and
        // line break it ends them with); the name follows them all the same.
        if (text != row.builtIn) {
            // Keeps the subtraction below from wrapping around in an unsigned size. For 12345 the
            // name is empty, so the tail compared is empty too.
            ASSERT_GT(text.size(), strlen(row.name)) << text;
            EXPECT_EQ(text.substr(text.size() - strlen(row.name)), row.name) << text;
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
            EXPECT_EQ(text.find(". ("), std::string::npos) << text;
        }
#else
        EXPECT_EQ(text, row.builtIn);
#endif
        EXPECT_EQ(pageFor("Hushnet could not connect to host", true, row.code),
                  expectedPage("Hushnet could not connect to host", description));
    }
    // No error has no description (the system would call it a success).
    char description[64] = "x";
    describeSocketError(0, description, sizeof description);
    EXPECT_STREQ(description, "");
}

TEST(HttpErrorTest, CodeZeroTakesTheThreadsLastSocketError) {
    plat::setLastSocketError(11001);
    char description[1024];
    describeSocketError(11001, description, sizeof description);
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    // Set as the last step before HttpError(), since creating and connecting sockets may overwrite
    // the thread's last error. A socket call put in between could change the page.
    plat::setLastSocketError(11001);
    HttpError(b, "Unknown host", true, 0);
    b.disconnect();
    EXPECT_EQ(testnet::readAll(a), expectedPage("Unknown host", description));
}

TEST(HttpErrorTest, BrowserThatWentAwayCostsNothing) {
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    a.disconnect();
    HttpError(b, "Aborted", false, 0);  // must neither crash nor raise a signal
    // The first write to a closed peer can still succeed and merely provoke a reset; the second
    // then meets the broken connection, where Linux by default raises SIGPIPE.
    HttpError(b, "Aborted", false, 0);
    SUCCEED();
}
