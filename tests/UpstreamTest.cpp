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
uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return htonl((a << 24) | (b << 16) | (c << 8) | d);
}
}  // namespace

TEST(UpstreamTest, OwnAddressIsLoopbackOrAnyOnOurPort) {
    unsigned short saved = myPort;
    // The port is a global shared with other tests, so it must be set before startListening and
    // put back at the end.
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    const unsigned short own = myPort;
    EXPECT_TRUE(isOwnAddress(ipv4(127, 0, 0, 1), own));
    EXPECT_TRUE(isOwnAddress(ipv4(127, 1, 2, 3), own));
    EXPECT_TRUE(isOwnAddress(ipv4(0, 0, 0, 0), own));
    EXPECT_FALSE(isOwnAddress(ipv4(127, 0, 0, 1), own + 1));
    EXPECT_FALSE(isOwnAddress(ipv4(10, 0, 0, 1), own));
    EXPECT_FALSE(isOwnAddress(ipv4(128, 0, 0, 1), own));
    stopListening();
    myPort = saved;
}

TEST(UpstreamTest, EmptyNameIsNeverLookedUp) {
    uint32_t ip = 0;
    // Cleared first, so that the code read below can only come from the failed lookup.
    plat::setLastSocketError(0);
    EXPECT_FALSE(resolveServer("", &ip));
    EXPECT_EQ(plat::lastSocketError(), plat::kWsaHostNotFound);
    EXPECT_TRUE(resolveServer("127.0.0.1", &ip));
    EXPECT_EQ(ip, ipv4(127, 0, 0, 1));
}

TEST(UpstreamTest, BrowserCountsAsGoneOnlyWhenItHasClosed) {
    Socket proxySide, browser;
    ASSERT_TRUE(testnet::connectedPair(proxySide, browser));
    EXPECT_FALSE(browserHasClosed(proxySide));  // nothing waiting
    browser.send("body bytes");
    EXPECT_FALSE(browserHasClosed(proxySide));  // more data is no farewell
    char buf[10];
    EXPECT_EQ(proxySide.recv(buf, 10), 10);    // the probe consumed nothing
    // The ten bytes have been read by now, so the close is all that is left for the probe to see.
    browser.disconnect();
    EXPECT_TRUE(browserHasClosed(proxySide));
}

TEST(UpstreamTest, RefusedConnectIsReportedWithItsCode) {
    Socket browserSide, browser, server;
    ASSERT_TRUE(testnet::connectedPair(browserSide, browser));
    int err = 0;
    // Retrying on: only time-outs are retried.
    EXPECT_EQ(connectServer(browserSide, server, ipv4(127, 0, 0, 1), testnet::unusedPort(), true,
                            &err),
              ConnectOutcome::failed);
    EXPECT_EQ(err, plat::kWsaEconnrefused);
}

TEST(UpstreamTest, BodyComesFromTheLineBufferThenTheSocket) {
    Socket proxySide, browser, serverSide, server;
    ASSERT_TRUE(testnet::connectedPair(proxySide, browser));
    ASSERT_TRUE(testnet::connectedPair(server, serverSide));
    browser.send("POST / HTTP/1.0\r\n\r\nabc");
    SocketLine line(proxySide);
    ASSERT_EQ(line.getline(), 1);
    ASSERT_EQ(line.getline(), 1);
    ASSERT_EQ(line.linelen(), 0u);
    // The length passed below is 10: "abc" came with the headers, so seven more bytes, "defghij",
    // are due from here and "-not-body" must not be forwarded.
    browser.send("defghij-not-body");
    char buf[4];  // several reads of the socket
    EXPECT_TRUE(forwardBody(proxySide, serverSide, line, 10, buf, sizeof buf));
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
    // Only 5 of the 100 announced bytes ever come. The result is false, yet the server side has
    // still received those five.
    EXPECT_FALSE(forwardBody(proxySide, serverSide, line, 100, buf, sizeof buf));
    serverSide.disconnect();
    EXPECT_EQ(testnet::readAll(server), "12345");
}
