// Settings changed while the proxy serves: each connection works with one
// published snapshot from start to end, a published change applies to the
// connections that start after it, and no connection ever sees a mixture of
// two publications or a half-rewritten text. Also run under
// ThreadSanitizer (suite name *Concurrency*), where a worker reading the
// working values while this thread rewrites them is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filters/Filter.h"
#include "net/sock.h"
#include "proxy/Listener.h"
#include "proxy/LocalAnswers.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"
#include "support/HeadServer.h"
#include "support/Loopback.h"

using testnet::kLoopback;

namespace {

// An upstream proxy on loopback that answers every request with its own
// letter and the request head exactly as it arrived.
class EchoOrigin {
public:
    explicit EchoOrigin(char letter)
        : server_([letter](Socket& s, const std::string& head) {
              std::string answer = std::string("HTTP/1.0 200 OK\r\n\r\n") + letter + "\n" + head;
              s.send(answer.data(), int(answer.size()));
          }) {}
    bool ok() const { return server_.ok(); }
    unsigned short port() const { return server_.port(); }

private:
    testnet::HeadServer server_;
};

const char kBody[] = "HTTP/1.0 200 OK\r\n\r\n";

std::string gifAnswer() {
    return std::string("HTTP/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: image/gif\r\n\r\n") +
           std::string(reinterpret_cast<const char*>(kTransparentGif), sizeof kTransparentGif);
}

// The two states the test switches between. A: filtering on, User-Agent
// removed, Via text of 255 'a', upstream proxy A. B: filtering off,
// User-Agent kept, 255 'b', upstream proxy B.
struct State {
    int enabled;
    int anonUserAgent;
    char fill;
    unsigned short proxport;
};

void apply(const State& s) {
    enabled = s.enabled;
    anonUserAgent = s.anonUserAgent;
    snprintf(viaText, sizeof viaText, "%s", std::string(kTextSetting - 1, s.fill).c_str());
    proxport = s.proxport;
    // Rewritten on every change, as a page's apply does, though unchanged.
    snprintf(proxname, sizeof proxname, "%s", "127.0.0.1");
    publishSettings();
}

// What an answer says about the settings its connection used: "gif" for
// the image, "A" or "B" for an upstream answer whose head carries exactly
// that state's Via text and User-Agent rule, "mixed" for anything else.
std::string judge(const std::string& answer) {
    if (answer == gifAnswer()) return "gif";
    const size_t at = sizeof kBody - 1;
    if (answer.compare(0, at, kBody) != 0 || answer.size() < at + 2) return "mixed";
    char letter = answer[at];
    std::string head = answer.substr(at + 2);
    char fill = letter == 'A' ? 'a' : 'b';
    bool userAgent = head.find("\r\nUser-Agent: test\r\n") != std::string::npos;
    std::string ours = "\r\nVia: " + std::string(kTextSetting - 1, fill) + "\r\n";
    bool via = head.find(ours) != std::string::npos;
    if ((letter == 'A' || letter == 'B') && via && userAgent == (letter == 'B'))
        return std::string(1, letter);
    return "mixed";
}

std::string request(const std::string& path) {
    return "GET http://origin.test/" + path + " HTTP/1.0\r\nUser-Agent: test\r\n\r\n";
}

std::string ask(unsigned short port, const std::string& path) {
    Socket c;
    if (c.connect(port, kLoopback) != 0) return "";
    std::string r = request(path);
    c.send(r.data(), int(r.size()));
    return testnet::readAll(c);
}

bool waitForCount(uint32_t n) {
    for (int i = 0; i < 2000; ++i) {
        if (ConnectCount::n.load() == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class SettingsConcurrency : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_TRUE(waitForCount(0));
        resetSettingsToBuiltIn();
        useprox = 1;
        viaType = override;
        stateA = {1, 1, 'a', a.port()};
        stateB = {0, 0, 'b', b.port()};
        apply(stateA);
        auto list = std::make_unique<FilterList>();
        list->add("origin.test", PARTIAL, "", "blocked/", "");
        setActiveFilters(std::move(list));
        myPort = testnet::unusedPort();
        ASSERT_TRUE(startListening());
    }
    void TearDown() override {
        stopListening();
        EXPECT_TRUE(waitForCount(0));
        releaseActiveFilters();
        resetSettingsToBuiltIn();
        publishSettings();
    }
    EchoOrigin a{'A'}, b{'B'};
    State stateA{}, stateB{};
};

}  // namespace

TEST_F(SettingsConcurrency, AChangeAppliesExactlyToTheNextConnection) {
    // Connections that have started (they are counted) but not yet sent
    // their requests keep the settings of their start.
    Socket earlyOpen, earlyBlocked;
    ASSERT_EQ(0, earlyOpen.connect(myPort, kLoopback));
    ASSERT_EQ(0, earlyBlocked.connect(myPort, kLoopback));
    ASSERT_TRUE(waitForCount(2));
    apply(stateB);

    EXPECT_EQ("B", judge(ask(myPort, "open/next")));
    EXPECT_EQ("B", judge(ask(myPort, "blocked/next")));  // filtering is off now

    for (auto* early : {&earlyOpen, &earlyBlocked}) {
        std::string r = request(early == &earlyOpen ? "open/early" : "blocked/early");
        early->send(r.data(), int(r.size()));
    }
    EXPECT_EQ("A", judge(testnet::readAll(earlyOpen)));
    EXPECT_EQ("gif", judge(testnet::readAll(earlyBlocked)));  // filtering was on at their start
    apply(stateA);
    EXPECT_EQ("A", judge(ask(myPort, "open/again")));
    EXPECT_EQ("gif", judge(ask(myPort, "blocked/again")));
}

TEST_F(SettingsConcurrency, FlippedAndRewrittenWhileRequestsRunNeverMix) {
    const int kClients = 6, kEach = 40;
    const unsigned short port = myPort;
    std::atomic<int> done{0}, mixed{0}, blockedGotA{0}, openGotGif{0}, answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                bool blocked = i % 2 == 0;
                std::string path = std::string(blocked ? "blocked/" : "open/") + std::to_string(t) +
                                   "-" + std::to_string(i);
                std::string verdict = judge(ask(port, path));
                ++answered;
                if (verdict == "mixed") ++mixed;
                if (blocked && verdict == "A") ++blockedGotA;   // A filters: never upstream
                if (!blocked && verdict == "gif") ++openGotGif;  // no rule matches
            }
            ++done;
        });
    for (int round = 0; done.load() < kClients; ++round) {
        apply(round % 2 ? stateB : stateA);
        std::this_thread::yield();
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(kClients * kEach, answered.load());
    EXPECT_EQ(0, mixed.load());
    EXPECT_EQ(0, blockedGotA.load());
    EXPECT_EQ(0, openGotGif.load());
}
