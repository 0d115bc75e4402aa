// The listener on real loopback ports: four acceptors and their
// replacements, port changes while serving, the live connection count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/AddressList.h"
#include "net/sock.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "support/Loopback.h"

using testnet::kLoopback;

namespace {
bool waitFor(bool (*cond)(), int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Sends an empty request line and reads the answer: an error page.
std::string ask(Socket& c) {
    c.send("\r\n");
    return testnet::readAll(c);
}

class ListenerTest : public ::testing::Test {
protected:
    void TearDown() override {
        stopListening();
        waitFor([] { return ConnectCount::n.load() == 0; });
    }
};
}  // namespace

TEST_F(ListenerTest, FiveSimultaneousConnectionsAreAllServed) {
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(new Socket);
        ASSERT_EQ(held.back()->connect(myPort, kLoopback), 0);
    }
    // Four workers now wait for their request lines; a replacement acceptor
    // must still take a fifth connection.
    ASSERT_TRUE(waitFor([] { return ConnectCount::n.load() == 4; }));
    Socket fifth;
    ASSERT_EQ(fifth.connect(myPort, kLoopback), 0);
    EXPECT_EQ(ask(fifth).compare(0, 12, "HTTP/1.0 400"), 0);
    for (auto& c : held) EXPECT_EQ(ask(*c).compare(0, 12, "HTTP/1.0 400"), 0);
    EXPECT_TRUE(waitFor([] { return ConnectCount::n.load() == 0; }));
}

TEST_F(ListenerTest, PortChangeMovesTheListenerAndRunningConnectionsFinish) {
    unsigned short first = testnet::unusedPort();
    myPort = first;
    ASSERT_TRUE(startListening());
    Socket running;
    ASSERT_EQ(running.connect(first, kLoopback), 0);
    ASSERT_TRUE(waitFor([] { return ConnectCount::n.load() == 1; }));

    unsigned short second = testnet::unusedPort();
    myPort = second;
    ASSERT_TRUE(startListening());
    Socket refused;
    EXPECT_EQ(refused.connect(first, kLoopback), 10061);
    Socket fresh;
    ASSERT_EQ(fresh.connect(second, kLoopback), 0);
    EXPECT_EQ(ask(fresh).compare(0, 12, "HTTP/1.0 400"), 0);
    // The connection taken on the old port is still served.
    EXPECT_EQ(ask(running).compare(0, 12, "HTTP/1.0 400"), 0);
}

TEST_F(ListenerTest, BusyPortKeepsTheOldListenerAndReportsWhy) {
    unsigned short good = testnet::unusedPort();
    myPort = good;
    ASSERT_TRUE(startListening());

    Socket other;  // another program holding a port
    unsigned short busy;
    ASSERT_TRUE(testnet::listenAnywhere(other, &busy));
    myPort = busy;
    int err = 0;
    EXPECT_FALSE(startListening(&err));
    EXPECT_EQ(err, 10048);

    Socket c;
    ASSERT_EQ(c.connect(good, kLoopback), 0);
    EXPECT_EQ(ask(c).compare(0, 12, "HTTP/1.0 400"), 0);
}

TEST_F(ListenerTest, StoppingEndsTheAcceptorsAndRefusesNewConnections) {
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    stopListening();
    Socket c;
    // Refused at once: the socket is gone when stopListening returns, also
    // where a pending accept keeps a closed socket alive for a moment.
    EXPECT_EQ(c.connect(myPort, kLoopback), 10061);
    // A restart on the same port works at once (no lingering bind).
    ASSERT_TRUE(startListening());
    ASSERT_EQ(c.connect(myPort, kLoopback), 0);
    EXPECT_EQ(ask(c).compare(0, 12, "HTTP/1.0 400"), 0);
}

// The same port at [::1]: served beside 127.0.0.1, moved with it, closed
// with it; [::1] held by another program leaves 127.0.0.1 serving alone.
TEST_F(ListenerTest, Ipv6LoopbackIsServedOnTheSamePortWhereItCanBe) {
    Socket probe;
    if (probe.listen(ipv6Loopback(0)) != 0) {
        fprintf(stderr, "No IPv6 loopback here: the proxy serves on 127.0.0.1 alone.\n");
        return;
    }
    probe.disconnect();
    unsigned short first = testnet::unusedPort();
    myPort = first;
    ASSERT_TRUE(startListening());
    EXPECT_TRUE(listeningOnIpv6());
    Socket c6;
    ASSERT_EQ(c6.connect(ipv6Loopback(first)), 0);
    EXPECT_EQ(ask(c6).compare(0, 12, "HTTP/1.0 400"), 0);

    unsigned short second = testnet::unusedPort();
    myPort = second;
    ASSERT_TRUE(startListening());
    Socket old6, fresh6;
    EXPECT_EQ(old6.connect(ipv6Loopback(first)), 10061);
    ASSERT_EQ(fresh6.connect(ipv6Loopback(second)), 0);
    EXPECT_EQ(ask(fresh6).compare(0, 12, "HTTP/1.0 400"), 0);

    stopListening();
    EXPECT_FALSE(listeningOnIpv6());
    Socket gone6;
    EXPECT_EQ(gone6.connect(ipv6Loopback(second)), 10061);

    Socket other6;  // another program on [::1] at our port
    unsigned short third = testnet::unusedPort();
    ASSERT_EQ(other6.listen(ipv6Loopback(third)), 0);
    myPort = third;
    ASSERT_TRUE(startListening());
    EXPECT_FALSE(listeningOnIpv6());
    Socket c4;
    ASSERT_EQ(c4.connect(third, kLoopback), 0);
    EXPECT_EQ(ask(c4).compare(0, 12, "HTTP/1.0 400"), 0);
}

TEST_F(ListenerTest, ManyConnectionsInARowLeaveTheCountAtZero) {
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([] {
            for (int i = 0; i < 25; ++i) {
                Socket c;
                if (c.connect(myPort, kLoopback) != 0) {
                    ADD_FAILURE() << "connect failed";
                    return;
                }
                EXPECT_EQ(ask(c).compare(0, 12, "HTTP/1.0 400"), 0);
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_TRUE(waitFor([] { return ConnectCount::n.load() == 0; }));
}
