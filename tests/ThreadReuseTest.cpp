// Threads are reused: a finished procedure's thread may run the next
// startThread, and a worker whose connection is done goes back to
// accepting. Neither may lose, repeat or delay a job or a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/sock.h"
#include "platform/Threads.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "support/Loopback.h"

using testnet::kLoopback;

namespace {

bool waitFor(const std::function<bool()>& cond, int ms = 10000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

struct Slot {
    std::atomic<int>* runs;
};

uint32_t countRun(void* arg) {
    std::unique_ptr<Slot> slot(static_cast<Slot*>(arg));
    slot->runs->fetch_add(1);
    return 0;
}

TEST(ThreadReuseConcurrency, EveryStartedProcedureRunsExactlyOnce) {
    const int kStarters = 4, kEach = 150;
    std::vector<std::atomic<int>> runs(kStarters * kEach);
    for (auto& r : runs) r = 0;
    std::vector<std::thread> starters;
    for (int t = 0; t < kStarters; ++t) {
        starters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Slot* slot = new Slot{&runs[size_t(t * kEach + i)]};
                ASSERT_TRUE(plat::startThread(countRun, slot, plat::kPriorityAboveNormal));
                // Every few starts wait a moment, so finished threads are
                // waiting to be reused as well as new ones being made.
                if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& s : starters) s.join();
    ASSERT_TRUE(waitFor([&] {
        for (auto& r : runs)
            if (r.load() == 0) return false;
        return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
}

// An empty request line gets the error page and the connection closes.
std::string askEmpty(unsigned short port) {
    Socket c;
    if (c.connect(port, kLoopback) != 0) return "no connection";
    c.send("\r\n");
    return testnet::readAll(c);
}

class WorkerReuseConcurrency : public ::testing::Test {
protected:
    void TearDown() override {
        stopListening();
        waitFor([] { return ConnectCount::n.load() == 0; });
    }
};

TEST_F(WorkerReuseConcurrency, ReturningWorkersServeEveryConnectionAndFourStillWait) {
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    const unsigned short port = myPort;
    // One after another: each is served by a worker that came back.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(askEmpty(port).compare(0, 12, "HTTP/1.0 400"), 0) << "connection " << i;
    // Bursts from several clients at once.
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                if (askEmpty(port).compare(0, 12, "HTTP/1.0 400") == 0) answered.fetch_add(1);
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered.load(), 8 * 40);
    ASSERT_TRUE(waitFor([] { return ConnectCount::n.load() == 0; }));

    // Connections held open at once each get a worker of their own, more
    // of them than the threads left waiting.
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 40; ++i) {
        held.emplace_back(new Socket);
        ASSERT_EQ(held.back()->connect(port, kLoopback), 0);
    }
    EXPECT_TRUE(waitFor([] { return ConnectCount::n.load() == 40; }));
    for (auto& c : held) {
        c->send("\r\n");
        EXPECT_EQ(testnet::readAll(*c).compare(0, 12, "HTTP/1.0 400"), 0);
    }
}

TEST_F(WorkerReuseConcurrency, AfterAPortChangeReturningWorkersLeaveTheOldPort) {
    unsigned short first = testnet::unusedPort();
    myPort = first;
    ASSERT_TRUE(startListening());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(askEmpty(first).compare(0, 12, "HTTP/1.0 400"), 0);
    unsigned short second = testnet::unusedPort();
    myPort = second;
    ASSERT_TRUE(startListening());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(askEmpty(second).compare(0, 12, "HTTP/1.0 400"), 0);
    Socket old;
    EXPECT_NE(old.connect(first, kLoopback), 0);
}

}  // namespace
