// The socket layer over real loopback connections.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/sock.h"
#include "support/Loopback.h"

using testnet::connectedPair;

TEST(WinSockGuard, LibraryStartsOnceAndStopsWithTheLastReference) {
    // Other objects in the process may hold references already, so the test compares with this
    // count and not with 0.
    int32_t before = WinSock::references();
    {
        WinSock outer;
        EXPECT_TRUE(bool(outer));
        for (int i = 0; i < 100; ++i) {
            // Each of these sockets must give back whatever reference it took. A leak of one per
            // socket would leave the count 100 too high below.
            Socket s;
            EXPECT_TRUE(bool(s));
        }
        EXPECT_EQ(WinSock::references(), before + 1);
        // The library is still usable after the short-lived objects went.
        Socket a, b;
        EXPECT_TRUE(connectedPair(a, b));
    }
    // The sockets go before the guard, in reverse order of declaration, so the guard's reference
    // is the last one of this block to be released.
    EXPECT_EQ(WinSock::references(), before);
}

TEST(SocketTransfer, CompleteAndRawTransfersAndCounting) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    EXPECT_TRUE(a.open());
    EXPECT_TRUE(b.open());

    // The counter is global and keeps its value between tests, so only differences are compared.
    int32_t counted = recvCount.load();
    std::string big(300000, 'x');
    // A repeating alphabet shows lost or reordered pieces, which a run of equal letters would
    // hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    // Sending needs its own thread: 300000 bytes may exceed what the connection buffers, and a
    // complete send would then wait for a reader that never comes.
    std::thread writer([&] { EXPECT_EQ(b.send(big.data(), int(big.size())), int(big.size())); });
    std::string got(big.size(), 0);
    EXPECT_EQ(a.recv(&got[0], int(got.size())), int(got.size()));
    writer.join();
    EXPECT_EQ(got, big);
    // Only the raw send counts towards the throughput meter.
    EXPECT_EQ(recvCount.load(), counted);
    EXPECT_EQ(b.sendRaw("hello"), 5);
    // Despite its name, recvCount grows by the bytes passed to sendRaw. The terminator is not
    // sent, so "hello" adds 5.
    EXPECT_EQ(recvCount.load(), counted + 5);
    char buf[16];
    // A raw read returns what has arrived. A complete recv of 16 bytes would wait for 11 more.
    EXPECT_EQ(a.recvRaw(buf, sizeof buf), 5);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
}

TEST(SocketTransfer, EndOfStreamClosesTheSocketForEveryLaterCall) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    b.disconnect();
    char buf[8];
    EXPECT_EQ(a.recvRaw(buf, sizeof buf), 0);
    EXPECT_TRUE(a.closed());
    EXPECT_FALSE(a.open());
    EXPECT_EQ(a.recvRaw(buf, sizeof buf), 0);
    // The end of stream stops sending as well, until resumeSending is called. These calls report 0
    // and not an error.
    EXPECT_EQ(a.sendRaw("x", 1), 0);
    EXPECT_EQ(a.recv(buf, 4), 0);
    EXPECT_EQ(a.send("abc"), 0);
}

TEST(SocketTransfer, APeerThatShutOnlyItsSendingSideCanStillBeAnswered) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    EXPECT_FALSE(a.resumeSending());  // nothing has ended
    EXPECT_FALSE(a.peerEnded());
    // The peer ends only its own direction and can still read.
    ASSERT_TRUE(testnet::shutSending(b));
    char buf[8];
    EXPECT_EQ(a.recvRaw(buf, sizeof buf), 0);
    EXPECT_FALSE(a.open());
    EXPECT_TRUE(a.peerEnded());
    ASSERT_TRUE(a.resumeSending());
    EXPECT_EQ(a.send("page"), 4);
    // Resuming reopens the socket for sending only. The next read meets the same end and closes it
    // again.
    EXPECT_EQ(a.recvRaw(buf, sizeof buf), 0);  // reading still finds the end
    EXPECT_TRUE(a.closed());
    // readAll on the other side needs this end of stream to finish.
    a.disconnect();
    EXPECT_EQ(testnet::readAll(b), "page");
}

TEST(SocketTransfer, SendingDoesNotResumeAfterASendFailed) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    b.disconnect();  // gone altogether: the end of stream looks the same
    char buf[8];
    EXPECT_EQ(a.recvRaw(buf, sizeof buf), 0);
    // At this point a peer that is gone cannot be told from one that only stopped sending, so
    // resuming is allowed.
    ASSERT_TRUE(a.resumeSending());
    std::string chunk(65536, 'z');
    // The first sends may succeed, because the system accepts data before it learns that the peer
    // is gone. The loop gives the failure up to 50 chunks to appear.
    for (int i = 0; i < 50 && a.open(); ++i) a.send(chunk.data(), int(chunk.size()));
    EXPECT_TRUE(a.closed());
    // A failed send withdraws the mark that resumeSending depends on, so the socket stays closed
    // for good.
    EXPECT_FALSE(a.peerEnded());
    EXPECT_FALSE(a.resumeSending());
    EXPECT_EQ(a.send("x"), 0);
}

TEST(SocketTransfer, ShortCompleteReadAtEndOfStreamReturnsWhatArrived) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    b.send("abc");
    // Data sent before the close is still delivered, so the complete read below gets 3 of its 10
    // bytes and then the end.
    b.disconnect();
    char buf[10];
    EXPECT_EQ(a.recv(buf, 10), 3);
    EXPECT_TRUE(a.closed());
}

TEST(SocketTransfer, NothingHappensOnDisconnectedOrEmptySends) {
    Socket s;
    EXPECT_EQ(s.state(), Socket::DISCONNECTED);
    char buf[4];
    EXPECT_EQ(s.send("abc"), 0);
    EXPECT_EQ(s.recvRaw(buf, 4), 0);
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    // This 0 means that nothing was asked for. It must not be taken for a closed connection.
    EXPECT_EQ(b.send("", 0), 0);
    EXPECT_TRUE(b.open());
}

// On POSIX systems such a write raises SIGPIPE by default, which would end the whole test program.
TEST(SocketTransfer, WritingToAPeerThatWentAwayIsAnErrorNotASignal) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    a.disconnect();
    std::string chunk(65536, 'z');
    // Starts above 0 only so that the loop is entered.
    int last = 1;
    for (int i = 0; i < 50 && last > 0; ++i) last = b.sendRaw(chunk.data(), int(chunk.size()));
    EXPECT_EQ(last, SOCKET_ERROR);
}

TEST(SocketConnect, AcceptingFromASocketThatIsNotListeningGivesMinusOne) {
    Socket ls, s;
    // Given another socket, connect accepts a waiting connection from it.
    EXPECT_EQ(s.connect(ls), -1);
    unsigned short port;
    ASSERT_TRUE(testnet::listenAnywhere(ls, &port));
    ls.disconnect();
    EXPECT_EQ(s.connect(ls), -1);
}

// The WinSock numbers apply on every platform: 10061 for a refused connection, 10048 for an
// address in use. After either failure the socket is back in its disconnected state.
TEST(SocketConnect, RefusedAndBusyPortsGiveWinSockCodes) {
    Socket s;
    EXPECT_EQ(s.connect(testnet::unusedPort(), testnet::kLoopback), 10061);
    EXPECT_EQ(s.state(), Socket::DISCONNECTED);

    Socket first, second;
    unsigned short port;
    ASSERT_TRUE(testnet::listenAnywhere(first, &port));
    EXPECT_EQ(second.listen(port, testnet::kLoopback), 10048);
    EXPECT_EQ(second.state(), Socket::DISCONNECTED);
}

TEST(SockSetTest, HoldsAtMost64AndDeletesByHandle) {
    SockSet set;
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    set.add(a);
    // The same socket takes a new place with each add. One place for a and 63 for b make 64, and
    // the last add is dropped.
    for (int i = 0; i < 64; ++i) set.add(b);
    EXPECT_EQ(set.size(), 64u);  // the 65th add was ignored
    set.del(a);
    EXPECT_EQ(set.size(), 63u);
    EXPECT_FALSE(set.contains(a));
    set.del(a);  // not in the set: nothing changes
    EXPECT_EQ(set.size(), 63u);
    set.zero();
    EXPECT_EQ(set.size(), 0u);
}

// The last argument of wait decides whether the sets are cut down to the sockets that are ready.
TEST(SelectTest, WaitReportsReadinessAndKeepsTheSetsUnlessAsked) {
    Socket a, b, c, d;
    ASSERT_TRUE(connectedPair(a, b));
    ASSERT_TRUE(connectedPair(c, d));
    SockSet r;
    r.add(a);
    r.add(c);
    Select sel(&r, nullptr, nullptr);
    EXPECT_EQ(sel.wait(0, 0, false), 0);  // a pure poll: nothing to read yet
    b.send("x");
    EXPECT_EQ(sel.wait(false), 1);
    EXPECT_EQ(r.size(), 2u);  // unchanged, can be waited on again
    // The byte was never read, so a is ready again. This time c, which is idle, is removed from
    // the set.
    EXPECT_EQ(sel.wait(1L, 0L, true), 1);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_TRUE(r.contains(a));

    // A peer's close counts as readable, as select reports it.
    SockSet r2;
    r2.add(c);
    Select sel2(&r2, nullptr, nullptr);
    d.disconnect();
    EXPECT_EQ(sel2.wait(5, 0, false), 1);

    SockSet w;
    w.add(a);
    Select selw(nullptr, &w, nullptr);
    // An idle connection has room in its send buffer, so it is writable at once, even with a zero
    // timeout.
    EXPECT_EQ(selw.wait(0, 0, false), 1);
}

// No-wait calls return at once, and the calls that wait still wait on the
// same socket afterwards (Windows keeps such a socket in its no-wait mode
// and does the waiting itself), through to a close with a linger time.
TEST(SocketTransfer, NoWaitCallsReturnAtOnceAndWaitingCallsStillWait) {
    Socket a, b;
    ASSERT_TRUE(connectedPair(a, b));
    ASSERT_EQ(a.setLinger(10), 0);
    char buf[64];
    EXPECT_EQ(a.recvNoWait(buf, sizeof buf), SOCKET_ERROR);
    EXPECT_TRUE(Socket::wouldBlock());
    EXPECT_EQ(a.peek(buf, 1), SOCKET_ERROR);
    EXPECT_TRUE(Socket::wouldBlock());
    EXPECT_TRUE(a.open());

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        b.sendRaw("late");
    });
    EXPECT_EQ(a.recv(buf, 4), 4);  // waits for the bytes
    late.join();
    EXPECT_EQ(memcmp(buf, "late", 4), 0);
    b.sendRaw("x");
    EXPECT_EQ(a.peek(buf, 1), 1);
    EXPECT_EQ(a.recvNoWait(buf, sizeof buf), 1);

    // Fill the connection without waiting, then a waiting send goes
    // through as the peer reads.
    std::string chunk(65536, 'z');
    size_t queued = 0;
    for (int i = 0; i < 10000; ++i) {
        int n = a.sendNoWait(chunk.data(), int(chunk.size()));
        if (n == SOCKET_ERROR) {
            ASSERT_TRUE(Socket::wouldBlock());
            break;
        }
        queued += size_t(n);
    }
    std::string tail(300000, 't');
    std::thread writer([&] { EXPECT_EQ(a.send(tail.data(), int(tail.size())), int(tail.size())); });
    std::string got;
    while (got.size() < queued + tail.size()) {
        int n = b.recvRaw(buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, size_t(n));
    }
    writer.join();
    EXPECT_EQ(got.substr(queued), tail);
    a.disconnect();  // closes for real, linger time and all
    EXPECT_EQ(b.recvRaw(buf, sizeof buf), 0);
}
