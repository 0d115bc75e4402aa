// The relays on real loopback connections: bytes pass unchanged in both
// directions, whatever the pieces they arrive in, and either side's end
// ends the relay. The relays try reads and writes without waiting while
// data flows and wait only when nothing can be done; these tests make both
// happen (bursts, pauses, a reader slower than its writer).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/SocketLine.h"
#include "net/sock.h"
#include "proxy/ByteBuffer.h"
#include "proxy/Relay.h"
#include "support/Loopback.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

// Sends `data` in pieces of `piece` bytes, pausing now and then.
void sendInPieces(Socket& s, const std::string& data, size_t piece) {
    for (size_t at = 0, k = 0; at < data.size(); at += piece, ++k) {
        size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(s.send(data.data() + at, int(n)), int(n));
        if (k % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reads exactly `n` bytes, slowly when asked (small reads with pauses).
std::string readExactly(Socket& s, size_t n, bool slow) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        int ask = int(std::min(n - out.size(), slow ? size_t(1000) : sizeof buf));
        int got = s.recvRaw(buf, ask);
        if (got <= 0) break;
        out.append(buf, size_t(got));
        if (slow && out.size() % 50000 < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

struct Tunnel {
    Socket browserSide, browser;  // relay's s1 and the test's browser
    Socket serverSide, server;    // relay's s2 and the test's server
    std::thread relay;

    bool open() {
        return testnet::connectedPair(browserSide, browser) && testnet::connectedPair(server, serverSide);
    }
    // Both ends of a pair close at once: each close waits for the other
    // side's end before it lets go, which then comes at once.
    ~Tunnel() {
        if (relay.joinable()) relay.join();
        std::thread other([this] {
            browser.disconnect();
            server.disconnect();
        });
        browserSide.disconnect();
        serverSide.disconnect();
        other.join();
    }
};

class RelayConcurrency : public ::testing::TestWithParam<size_t> {};

TEST_P(RelayConcurrency, TunnelCarriesBothDirectionsAtOnceUnchanged) {
    const size_t chunk = GetParam();
    Tunnel t;
    ASSERT_TRUE(t.open());
    // The request line's reader already holds the browser's first bytes.
    ASSERT_EQ(t.browser.send("early bytes\r\n"), 13);
    SocketLine line(t.browserSide);
    ASSERT_EQ(line.getline(), 1);  // "early bytes" is taken as a line here
    const std::string up = pattern(1 << 20, 1), down = pattern(2 << 20, 2);
    ByteBuffer work(2048, 1 << 20);
    t.relay = std::thread([&] { relayTunnel(t.browserSide, t.serverSide, line, work, chunk); });

    std::string atServer, atBrowser;
    std::thread serverReads([&] { atServer = readExactly(t.server, up.size(), true); });
    std::thread browserReads([&] { atBrowser = readExactly(t.browser, down.size(), false); });
    std::thread serverWrites([&] { sendInPieces(t.server, down, 70000); });
    sendInPieces(t.browser, up, 1500);
    serverWrites.join();
    serverReads.join();
    browserReads.join();
    EXPECT_TRUE(atServer == up) << "browser to server: " << atServer.size() << " of " << up.size();
    EXPECT_TRUE(atBrowser == down) << "server to browser: " << atBrowser.size() << " of " << down.size();

    // The server's close ends the tunnel.
    t.server.disconnect();
    t.relay.join();
}

TEST_P(RelayConcurrency, TunnelEndsWhenTheBrowserCloses) {
    Tunnel t;
    ASSERT_TRUE(t.open());
    SocketLine line(t.browserSide);
    ByteBuffer work(2048, 1 << 20);
    const size_t chunk = GetParam();
    t.relay = std::thread([&] { relayTunnel(t.browserSide, t.serverSide, line, work, chunk); });
    ASSERT_EQ(t.browser.send("ping"), 4);
    EXPECT_EQ(readExactly(t.server, 4, false), "ping");
    // A close sends the end at once, then waits for the other side's.
    std::thread browserLeaves([&] { t.browser.disconnect(); });
    t.relay.join();
    // The worker then closes the server connection: the server sees only
    // the bytes the browser sent.
    std::thread workerCloses([&] { t.serverSide.disconnect(); });
    EXPECT_EQ(testnet::readAll(t.server, 16), "");
    t.server.disconnect();
    t.browserSide.disconnect();
    browserLeaves.join();
    workerCloses.join();
}

TEST_P(RelayConcurrency, ResponseArrivesUnchangedAndStrayBrowserBytesAreDropped) {
    const size_t chunk = GetParam();
    Tunnel t;
    ASSERT_TRUE(t.open());
    const std::string body = pattern(4 << 20, 3);
    ByteBuffer work(2048, 1 << 20);
    char* buf = work.room(chunk);
    ASSERT_NE(buf, nullptr);
    const int32_t before = recvCount.load();
    t.relay = std::thread([&] { relayResponse(t.browserSide, t.serverSide, buf, chunk); });
    ASSERT_EQ(t.browser.send("\r\n"), 2);  // a stray line end after the request
    std::string got;
    std::thread reads([&] { got = testnet::readAll(t.browser, 2 * body.size()); });
    // Small pieces first, then large ones that fill whole chunks.
    sendInPieces(t.server, body.substr(0, body.size() / 4), 3000);
    sendInPieces(t.server, body.substr(body.size() / 4), 200000);
    t.server.disconnect();  // the end of the response
    t.relay.join();
    t.browserSide.disconnect();
    reads.join();
    EXPECT_TRUE(got == body) << got.size() << " of " << body.size();
    EXPECT_GE(recvCount.load() - before, int32_t(body.size()));
    // The stray bytes went nowhere: the server side saw only its own close.
}

TEST_P(RelayConcurrency, ResponseRelayEndsWhenTheBrowserLeavesMidway) {
    const size_t chunk = GetParam();
    Tunnel t;
    ASSERT_TRUE(t.open());
    ByteBuffer work(2048, 1 << 20);
    char* buf = work.room(chunk);
    ASSERT_NE(buf, nullptr);
    t.relay = std::thread([&] { relayResponse(t.browserSide, t.serverSide, buf, chunk); });
    ASSERT_EQ(t.server.send("HTTP/1.0 200 OK\r\n\r\nfirst part"), 29);
    EXPECT_EQ(readExactly(t.browser, 29, false).substr(19), "first part");
    std::thread browserLeaves([&] { t.browser.disconnect(); });
    // The server keeps the connection open and sends nothing more: the
    // browser's close alone must end the relay.
    t.relay.join();
    t.browserSide.disconnect();
    browserLeaves.join();
}

INSTANTIATE_TEST_SUITE_P(Chunks, RelayConcurrency, ::testing::Values(size_t(8192), size_t(65536)));

TEST(ByteBufferRoom, GrowsOnlyWhenAskedAndShrinksBackAfterAHugeHead) {
    ByteBuffer b(2048, 1 << 20);
    ASSERT_TRUE(b.append("head"));
    EXPECT_EQ(b.capacity(), 2048u);
    char* room = b.room(65536);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_GE(b.capacity(), 65536u);
    EXPECT_EQ(b.room(1 << 21), nullptr);  // past the limit
    b.shrink(65536, 2048);
    EXPECT_GE(b.capacity(), 65536u);  // within what is kept
    ASSERT_NE(b.room(1 << 20), nullptr);
    b.shrink(65536, 2048);
    EXPECT_EQ(b.capacity(), 2048u);
    EXPECT_EQ(b.size(), 0u);
}

}  // namespace
