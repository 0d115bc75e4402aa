// The server side of a request: our own address, the browser probe of the
// connect retry, connect failures and body forwarding.
#include <gtest/gtest.h>

#include <string>

#include "net/SocketLine.h"
#include "net/sock.h"
#include "proxy/Listener.h"
#include "proxy/Upstream.h"
#include "settings/Settings.h"
#include "support/Loopback.h"

namespace {
// Reports a failure with EXPECT because the ASSERT macros return without a value, which a function
// with a result does not allow.
plat::NetAddress addressOf(const char* literal, unsigned short port) {
    AddressList list;
    EXPECT_TRUE(resolveAddresses(literal, port, &list)) << literal;
    return list.at[0];
}
}  // namespace

TEST(UpstreamTest, OwnAddressIsLoopbackOrAnyOnOurPort) {
    // myPort is a global that the listener reads, so the value found here is put back at the end
    // for the tests that follow.
    unsigned short saved = myPort;
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    const unsigned short own = myPort;
    const struct {
        const char* address;
        bool own;
    } cases[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true},  {"0.0.0.0", true},
        {"10.0.0.1", false}, {"128.0.0.1", false}, {"::1", true},
        {"[::1]", true},     {"::", true},         {"::ffff:127.0.0.1", true},
        {"::2", false},      {"fe80::1", false},   {"2001:db8::1", false},
        {"::ffff:10.0.0.1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOwnAddress(addressOf(c.address, own)), c.own) << c.address;
        // The same address one port higher is another program's, loopback or not.
        EXPECT_FALSE(isOwnAddress(addressOf(c.address, own + 1))) << c.address;
    }
    // A name is ours when any of its addresses is.
    AddressList both;
    both.at[both.count++] = addressOf("10.0.0.1", own);
    EXPECT_FALSE(isOwnAddress(both));
    // The foreign address stays first, so a check of the first entry alone would miss this one.
    both.at[both.count++] = addressOf("::1", own);
    EXPECT_TRUE(isOwnAddress(both));
    stopListening();
    myPort = saved;
}

TEST(UpstreamTest, NamesAndLiteralsOfBothFamiliesResolve) {
    AddressList list;
    // Cleared first, so the code read below can only come from this call.
    plat::setLastSocketError(0);
    EXPECT_FALSE(resolveServer("", 80, &list));
    EXPECT_EQ(plat::lastSocketError(), plat::kWsaHostNotFound);
    // Brackets belong to an IPv6 literal only.
    for (const char* bad : {"[]", "[127.0.0.1]", "[::1", "::1]", "a[b]", "no..such.host"})
        EXPECT_FALSE(resolveServer(bad, 80, &list)) << bad;
    ASSERT_TRUE(resolveServer("127.0.0.1", 8080, &list));
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.at[0].any.sa_family, AF_INET);
    EXPECT_EQ(addressPort(list.at[0]), 8080);
    // Three spellings of one address, all giving the same numeric text. The list is used again
    // without being emptied, and a count of 1 shows that each call replaces what it held.
    for (const char* v6 : {"[::1]", "::1", "[0:0::1]"}) {
        ASSERT_TRUE(resolveServer(v6, 443, &list)) << v6;
        ASSERT_EQ(list.count, 1u);
        EXPECT_EQ(list.at[0].any.sa_family, AF_INET6);
        EXPECT_EQ(addressPort(list.at[0]), 443);
        char text[64];
        ASSERT_TRUE(plat::numericAddressText(list.at[0], text, sizeof text));
        EXPECT_STREQ(text, "::1");
    }
}

// A closed connection and waiting data both make a socket readable, so the probe has to tell them
// apart without taking bytes that the body forwarding still needs.
TEST(UpstreamTest, BrowserCountsAsGoneOnlyWhenItHasClosed) {
    Socket proxySide, browser;
    ASSERT_TRUE(testnet::connectedPair(proxySide, browser));
    EXPECT_FALSE(browserHasClosed(proxySide));  // nothing waiting
    browser.send("body bytes");
    EXPECT_FALSE(browserHasClosed(proxySide));  // more data is no farewell
    char buf[10];
    EXPECT_EQ(proxySide.recv(buf, 10), 10);    // the probe consumed nothing
    // The ten bytes have been read by now, so the end of the stream is the next thing the probe
    // can see.
    browser.disconnect();
    EXPECT_TRUE(browserHasClosed(proxySide));
}

TEST(UpstreamTest, RefusedConnectIsReportedWithItsCode) {
    Socket browserSide, browser, server;
    // The browser stays connected throughout, so its leaving cannot be what ends the attempt.
    ASSERT_TRUE(testnet::connectedPair(browserSide, browser));
    int err = 0;
    // Retrying on: only time-outs are retried.
    AddressList refusing;
    refusing.at[refusing.count++] = ipv4Address(uint32_t(testnet::kLoopback), testnet::unusedPort());
    EXPECT_EQ(connectServer(browserSide, server, refusing, true, &err), ConnectOutcome::failed);
    EXPECT_EQ(err, plat::kWsaEconnrefused);
}

// serverSide is the proxy's end of the server connection, and server is the far end, where the
// forwarded bytes are read.
TEST(UpstreamTest, BodyComesFromTheLineBufferThenTheSocket) {
    Socket proxySide, browser, serverSide, server;
    ASSERT_TRUE(testnet::connectedPair(proxySide, browser));
    ASSERT_TRUE(testnet::connectedPair(server, serverSide));
    browser.send("POST / HTTP/1.0\r\n\r\nabc");
    SocketLine line(proxySide);
    // The two calls take the request line and the empty line that ends the head. Reading them may
    // already have brought "abc" into the line buffer, where a plain read of the socket would miss
    // it.
    ASSERT_EQ(line.getline(), 1);
    ASSERT_EQ(line.getline(), 1);
    ASSERT_EQ(line.linelen(), 0u);
    browser.send("defghij-not-body");
    char buf[4];  // several reads of the socket
    // Of the 10 body bytes, 3 were sent with the head and 7 follow. The last read has to be cut to
    // what is left, or bytes after the body would reach the server.
    EXPECT_TRUE(forwardBody(proxySide, serverSide, line, 10, buf, sizeof buf));
    // Closing this end lets readAll on the other one come to an end.
    serverSide.disconnect();
    EXPECT_EQ(testnet::readAll(server), "abcdefghij");
}

TEST(UpstreamTest, BodyCutShortByTheBrowserIsAborted) {
    Socket proxySide, browser, serverSide, server;
    ASSERT_TRUE(testnet::connectedPair(proxySide, browser));
    ASSERT_TRUE(testnet::connectedPair(server, serverSide));
    browser.send("X\r\n12345");
    browser.disconnect();
    SocketLine line(proxySide);
    ASSERT_EQ(line.getline(), 1);
    char buf[8192];
    // Only 5 of the 100 announced bytes arrive before the end. They are still passed on, and the
    // false result is what tells the caller that the body is incomplete.
    EXPECT_FALSE(forwardBody(proxySide, serverSide, line, 100, buf, sizeof buf));
    serverSide.disconnect();
    EXPECT_EQ(testnet::readAll(server), "12345");
}
