// The engine's reports through the sink a front end installs: every
// request URL and every change of the connection count reach it from the
// workers' threads, and nothing is reported while none is installed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/sock.h"
#include "proxy/Events.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "support/Loopback.h"

using testnet::kLoopback;

namespace {
class RecordingEvents final : public EngineEvents {
public:
    void requestSeen(const char* url) override {
        std::lock_guard<std::mutex> lock(m);
        ++urls[url];
    }
    void requestBlocked(const char* url, const BlockVerdict& verdict) override {
        std::lock_guard<std::mutex> lock(m);
        ++blocked[std::string(url) + " " + verdict.rule];
    }
    void statusMayHaveChanged() override {
        std::lock_guard<std::mutex> lock(m);
        ++statusChanges;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m);
        urls.clear();
        blocked.clear();
        statusChanges = 0;
    }
    std::mutex m;
    std::map<std::string, int> urls;
    std::map<std::string, int> blocked;
    int statusChanges = 0;
};

// Process-long: a worker that has just lowered the count may still be on
// its way into the sink when a test removes it.
RecordingEvents events;

// Lets such a worker's last report land before a count is compared.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

bool countIsZeroSoon() {
    for (int i = 0; i < 500 && ConnectCount::n.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ConnectCount::n.load() == 0;
}

// A proxy request to a port where nothing listens: reported, then refused.
void askFor(const std::string& url) {
    Socket c;
    ASSERT_EQ(c.connect(myPort, kLoopback), 0);
    c.send(("GET " + url + " HTTP/1.0\r\n\r\n").c_str());
    std::string answer = testnet::readAll(c);
    EXPECT_EQ(answer.compare(0, 9, "HTTP/1.0 "), 0) << answer;
}

class ListenerEvents : public ::testing::Test {
protected:
    void SetUp() override {
        myPort = testnet::unusedPort();
        originPort = testnet::unusedPort();
        ASSERT_TRUE(startListening());
    }
    void TearDown() override {
        stopListening();
        countIsZeroSoon();
        setEngineEvents(nullptr);
    }
    std::string url(int client, int i) const {
        return "http://127.0.0.1:" + std::to_string(originPort) + "/c" + std::to_string(client) +
               "/" + std::to_string(i);
    }
    unsigned short originPort = 0;
};
}  // namespace

TEST_F(ListenerEvents, WorkersReportEachRequestAndEachCountChangeToTheSink) {
    events.clear();
    setEngineEvents(&events);
    const int kClients = 4, kEach = 10;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([this, c] {
            for (int i = 0; i < kEach; ++i) askFor(url(c, i));
        });
    for (auto& t : clients) t.join();
    ASSERT_TRUE(countIsZeroSoon());
    setEngineEvents(nullptr);
    settle();

    std::lock_guard<std::mutex> lock(events.m);
    EXPECT_EQ(events.urls.size(), size_t(kClients * kEach));
    for (int c = 0; c < kClients; ++c)
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(events.urls[url(c, i)], 1) << url(c, i);
    // A connection's start and its end each change the count.
    EXPECT_GE(events.statusChanges, 2 * kClients * kEach);
}

TEST_F(ListenerEvents, NothingIsReportedOnceTheSinkIsRemoved) {
    events.clear();
    setEngineEvents(&events);
    askFor(url(0, 0));
    ASSERT_TRUE(countIsZeroSoon());
    setEngineEvents(nullptr);
    settle();
    int changesBefore;
    {
        std::lock_guard<std::mutex> lock(events.m);
        ASSERT_EQ(events.urls.size(), 1u);
        changesBefore = events.statusChanges;
    }
    askFor(url(0, 1));
    NewText("http://example.test/direct");
    ConnectCount::show();
    ASSERT_TRUE(countIsZeroSoon());
    settle();
    std::lock_guard<std::mutex> lock(events.m);
    EXPECT_EQ(events.urls.size(), 1u);
    EXPECT_EQ(events.statusChanges, changesBefore);
}
