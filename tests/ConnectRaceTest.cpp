// Connecting to the first address that answers: when each attempt starts,
// the order of the families, and real connects on loopback where the first
// address refuses or never answers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/AddressList.h"
#include "net/ConnectRace.h"
#include "net/sock.h"
#include "support/Loopback.h"

namespace {

plat::NetAddress addressOf(const char* literal, unsigned short port) {
    AddressList list;
    EXPECT_TRUE(resolveAddresses(literal, port, &list)) << literal;
    return list.at[0];
}

// [::1] can be listened on here; a machine without IPv6 loopback skips the
// cases that need it.
bool haveIpv6Loopback() {
    Socket ls;
    return ls.listen(ipv6Loopback(0)) == 0;
}

unsigned short ownPort(const Socket& s);

// A listening socket at `a` (port 0: any), and the port it got.
bool listenAt(Socket& ls, plat::NetAddress a, unsigned short* port) {
    if (ls.listen(a) != 0) return false;
    *port = ownPort(ls);
    return *port != 0;
}

// The port of the peer an accepted socket sees: the connecting side's own.
unsigned short peerPort(const Socket& accepted) { return addressPort(accepted.address()); }
unsigned short ownPort(const Socket& s) {
    plat::NetAddress own;
#ifdef _WIN32
    int len = sizeof own;
#else
    socklen_t len = sizeof own;
#endif
    if (getsockname(s.handle(), &own.any, &len) != 0) return 0;
    return addressPort(own);
}

}  // namespace

TEST(ConnectRaceTest, EachAttemptWaitsItsTurnUnlessNoneIsRunning) {
    AttemptClock clock(3, 250);
    const uint32_t t0 = 0xFFFFFF00u;  // the clock wraps during the race
    EXPECT_TRUE(clock.due(t0, 0));
    EXPECT_EQ(clock.waitMs(t0, 0), 0);
    clock.started(t0);
    EXPECT_FALSE(clock.due(t0 + 100, 1));
    EXPECT_EQ(clock.waitMs(t0 + 100, 1), 150);
    EXPECT_TRUE(clock.due(t0 + 100, 0));  // the first failed: the next at once
    EXPECT_TRUE(clock.due(t0 + 250, 1));
    clock.started(t0 + 260);
    EXPECT_FALSE(clock.due(t0 + 400, 2));
    EXPECT_EQ(clock.waitMs(t0 + 400, 2), 110);
    EXPECT_TRUE(clock.due(t0 + 510, 2));
    clock.started(t0 + 510);
    EXPECT_FALSE(clock.due(t0 + 2000, 0));  // every attempt has started
    EXPECT_EQ(clock.waitMs(t0 + 2000, 3), -1);
    EXPECT_EQ(AttemptClock(0, 250).waitMs(0, 0), -1);
}

TEST(ConnectRaceTest, FamiliesAlternateFromTheFirstKeepingTheirOrder) {
    AddressList list;
    for (const char* a : {"::1", "::2", "::3", "127.0.0.1", "127.0.0.2"})
        list.at[list.count++] = addressOf(a, 80);
    interleaveFamilies(&list);
    const char* expected[] = {"::1", "127.0.0.1", "::2", "127.0.0.2", "::3"};
    ASSERT_EQ(list.count, 5u);
    for (unsigned i = 0; i < list.count; ++i) {
        char text[64];
        ASSERT_TRUE(plat::numericAddressText(list.at[i], text, sizeof text));
        EXPECT_STREQ(text, expected[i]) << i;
    }
}

TEST(ConnectRaceTest, ARefusedAddressGivesWayToTheNext) {
    Socket ls;
    unsigned short good;
    ASSERT_TRUE(listenAt(ls, ipv4Address(uint32_t(testnet::kLoopback), 0), &good));
    std::vector<AddressList> lists(1);
    lists[0].at[lists[0].count++] = ipv4Address(uint32_t(testnet::kLoopback), testnet::unusedPort());
    lists[0].at[lists[0].count++] = ipv4Address(uint32_t(testnet::kLoopback), good);
    if (haveIpv6Loopback()) {
        // ::1 refusing, 127.0.0.1 taking: a server on IPv4 only.
        lists.emplace_back();
        lists[1].at[lists[1].count++] = ipv6Loopback(testnet::unusedPort());
        lists[1].at[lists[1].count++] = ipv4Address(uint32_t(testnet::kLoopback), good);
    } else {
        fprintf(stderr, "No IPv6 loopback here: the IPv6 cases are skipped.\n");
    }
    for (const AddressList& list : lists) {
        Socket s;
        ASSERT_EQ(connectFirst(s, list), 0);
        ASSERT_TRUE(s.open());
        Socket accepted;
        ASSERT_EQ(accepted.connect(ls), 0);
        EXPECT_EQ(peerPort(accepted), ownPort(s));
        // The connected socket waits in its calls again.
        s.send("x");
        char c = 0;
        EXPECT_EQ(accepted.recv(&c, 1), 1);
    }
}

TEST(ConnectRaceTest, EveryAddressRefusingReportsRefused) {
    AddressList list;
    list.at[list.count++] = ipv4Address(uint32_t(testnet::kLoopback), testnet::unusedPort());
    if (haveIpv6Loopback()) list.at[list.count++] = ipv6Loopback(testnet::unusedPort());
    Socket s;
    EXPECT_EQ(connectFirst(s, list), plat::kWsaEconnrefused);
    EXPECT_FALSE(s.open());
    EXPECT_EQ(connectFirst(s, AddressList()), plat::kWsaHostNotFound);
}

// An address that never answers: a listening socket whose queue is full,
// so the system drops the next connection's first packet (and its
// retries) instead of refusing it.
TEST(ConnectRaceTest, AnAddressThatNeverAnswersIsOvertakenByTheNext) {
    const uint32_t lo = uint32_t(testnet::kLoopback);
    Socket full;
    unsigned short silent;
    ASSERT_TRUE(listenAt(full, ipv4Address(lo, 0), &silent));
    // Listen again on the same socket with the shortest queue.
    ASSERT_EQ(::listen(full.handle(), 0), 0);
    std::vector<std::unique_ptr<Socket>> queued;
    bool hangs = false;
    for (int i = 0; i < 8 && !hangs; ++i) {
        queued.emplace_back(new Socket);
        AddressList one;
        one.at[one.count++] = ipv4Address(lo, silent);
        if (queued.back()->startConnect(one.at[0]) != plat::kWsaEwouldblock) continue;
        SocketHandle h = queued.back()->handle();
        bool w = false, e = false;
        hangs = plat::waitReady(nullptr, 0, &h, 1, &h, 1, 300, nullptr, &w, &e) == 0;
    }
    if (!hangs) {
        fprintf(stderr, "This system answers every connect at once: test skipped.\n");
        return;
    }
    Socket ls;
    unsigned short good;
    ASSERT_TRUE(listenAt(ls, ipv4Address(lo, 0), &good));
    AddressList list;
    list.at[list.count++] = ipv4Address(lo, silent);
    list.at[list.count++] = ipv4Address(lo, good);
    Socket s;
    ASSERT_EQ(connectFirst(s, list), 0);
    Socket accepted;
    ASSERT_EQ(accepted.connect(ls), 0);
    EXPECT_EQ(peerPort(accepted), ownPort(s));
}
