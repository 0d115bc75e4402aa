// The whole proxy in this process under concurrent load: many browser
// connections at once through it to an origin server of the test's own,
// the port changed while requests are served, the listener shut down while
// downloads run, and the rules replaced while requests are matched. Every
// answer must be exactly what the origin sent (or the image for a blocked
// request). Also run under ThreadSanitizer (suite name *Concurrency*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filters/Filter.h"
#include "net/sock.h"
#include "proxy/Listener.h"
#include "proxy/LocalAnswers.h"
#include "proxy/Upstream.h"
#include "settings/Settings.h"
#include "support/HeadServer.h"
#include "support/Loopback.h"

using testnet::kLoopback;

namespace {

// Bytes that differ for every name and position, so a mixed-up or shifted
// answer cannot pass for the right one.
std::string bodyFor(const std::string& name, size_t size) {
    std::string body(size, 0);
    uint32_t x = 2166136261u;
    for (char c : name) x = (x ^ uint8_t(c)) * 16777619u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        body[i] = char(x >> 24);
    }
    return body;
}

std::string answerFor(const std::string& name, size_t size) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + bodyFor(name, size);
}

const size_t kSmall = 3000;
const size_t kLarge = 1 << 20;

// An origin server on loopback, one thread per connection. Paths:
//   /small/NAME   kSmall bytes at once
//   /large/NAME   kLarge bytes in 64 pieces with short pauses
//   /held/NAME    kSmall bytes once `held` connections are all there
class Origin {
public:
    explicit Origin(int held = 0)
        : held_(held), server_([this](Socket& s, const std::string& head) { serve(s, head); }) {}
    bool ok() const { return server_.ok(); }
    unsigned short port() const { return server_.port(); }
    int arrived() {
        std::lock_guard<std::mutex> lock(m_);
        return arrived_;
    }
    // The connection count of the proxy when the last held request arrived.
    uint32_t countWhenAllHeld() const { return countAtHold_.load(); }
    int seen() const { return seen_.load(); }

private:
    void serve(Socket& s, const std::string& head) {
        ++seen_;
        // "GET /kind/name HTTP/1.0"
        size_t a = head.find(' ') + 1, b = head.find(' ', a);
        std::string path = head.substr(a, b - a);
        std::string kind = path.substr(0, path.find('/', 1));
        std::string name = path.substr(kind.size() + 1);
        if (kind == "/held") {
            std::unique_lock<std::mutex> lock(m_);
            if (++arrived_ == held_) {
                countAtHold_ = ConnectCount::n.load();
                cv_.notify_all();
            }
            cv_.wait_for(lock, std::chrono::seconds(30), [this] { return arrived_ >= held_; });
        }
        if (kind == "/large") {
            std::string answer = answerFor(name, kLarge);
            size_t piece = answer.size() / 64 + 1;
            for (size_t off = 0; off < answer.size(); off += piece) {
                size_t n = answer.size() - off < piece ? answer.size() - off : piece;
                if (s.send(answer.data() + off, int(n)) != int(n)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } else {
            std::string answer = answerFor(name, kSmall);
            s.send(answer.data(), int(answer.size()));
        }
    }

    int held_;
    std::mutex m_;
    std::condition_variable cv_;
    int arrived_ = 0;
    std::atomic<uint32_t> countAtHold_{0};
    std::atomic<int> seen_{0};
    // Last, so that it starts once the state above is there and its
    // connections are all finished before that state goes.
    testnet::HeadServer server_;
};

enum class Outcome { answered, refused, dropped };

// One request through the proxy on `port`; `*answer` is everything that
// came back. Refused: no connection. Dropped: connected, but closed before
// any byte came (a connection still waiting in a listening socket that
// was then closed).
Outcome ask(unsigned short port, const std::string& url, std::string* answer) {
    Socket c;
    if (c.connect(port, kLoopback) != 0) return Outcome::refused;
    std::string request = "GET " + url + " HTTP/1.0\r\nUser-Agent: test\r\n\r\n";
    c.send(request.data(), int(request.size()));
    *answer = testnet::readAll(c);
    return answer->empty() ? Outcome::dropped : Outcome::answered;
}

std::string url(const Origin& o, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(o.port()) + path;
}

bool waitFor(const std::function<bool()>& cond, int ms = 20000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

std::string gifAnswer() {
    return std::string("HTTP/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: image/gif\r\n\r\n") +
           std::string(reinterpret_cast<const char*>(kTransparentGif), sizeof kTransparentGif);
}

// A worker that has just counted itself out still reads `enabled` for the
// status text, so a test changes it only when it has to (a changed setting
// is the settings thread's write against the workers' reads).
void setIfDifferent(int& setting, int value) {
    if (setting != value) setting = value;
}

class ProxyConcurrency : public testing::Test {
protected:
    void SetUp() override {
        saved = {enabled, useprox, usetun, gopherImages, useLocal, autoRetry};
        useprox = 0;
        usetun = 0;
        gopherImages = 0;
        useLocal = 0;
        autoRetry = 0;
        // Set before the listener starts its threads: the workers read it.
        setIfDifferent(enabled, 1);
        myPort = testnet::unusedPort();
        ASSERT_TRUE(startListening());
    }
    void TearDown() override {
        stopListening();
        EXPECT_TRUE(waitFor([] { return ConnectCount::n.load() == 0; }));
        releaseActiveFilters();
        setIfDifferent(enabled, saved.enabled);
        useprox = saved.useprox;
        usetun = saved.usetun;
        gopherImages = saved.gopherImages;
        useLocal = saved.useLocal;
        autoRetry = saved.autoRetry;
    }
    struct {
        int enabled, useprox, usetun, gopherImages, useLocal;
        uint32_t autoRetry;
    } saved;
};

}  // namespace

TEST_F(ProxyConcurrency, ManyConnectionsAtOnceEachGetTheirOwnAnswer) {
    const int kClients = 64;
    Origin origin(kClients);
    ASSERT_TRUE(origin.ok());
    const unsigned short port = myPort;
    std::vector<std::string> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { ask(port, url(origin, "/held/c" + std::to_string(i)), &answers[size_t(i)]); });
    for (auto& t : clients) t.join();

    // The origin answered only once every request was there: all of them
    // were open through the proxy at the same time.
    EXPECT_EQ(kClients, origin.arrived());
    EXPECT_GE(origin.countWhenAllHeld(), uint32_t(kClients));
    for (int i = 0; i < kClients; ++i)
        EXPECT_TRUE(answers[size_t(i)] == answerFor("c" + std::to_string(i), kSmall)) << "client " << i;
    EXPECT_TRUE(waitFor([] { return ConnectCount::n.load() == 0; }));
}

TEST_F(ProxyConcurrency, PortChangeWhileServingLosesNoAnsweredRequest) {
    Origin origin;
    ASSERT_TRUE(origin.ok());
    std::atomic<unsigned short> current{myPort};
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, wrong{0};

    // A download taken on the first port runs through all the changes.
    std::string download;
    const unsigned short first = myPort;
    std::thread longOne([&] { ask(first, url(origin, "/large/long"), &download); });
    ASSERT_TRUE(waitFor([&] { return origin.seen() >= 1; }));

    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                std::string name = "p" + std::to_string(t) + "-" + std::to_string(i), answer;
                if (ask(current.load(), url(origin, "/small/" + name), &answer) != Outcome::answered) continue;
                ++answered;
                if (answer != answerFor(name, kSmall)) ++wrong;
            }
        });
    for (int change = 0; change < 6; ++change) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unsigned short next = testnet::unusedPort();
        myPort = next;
        ASSERT_TRUE(startListening());
        current = next;
        // The old port is closed at once.
        Socket old;
        EXPECT_NE(0, old.connect(first, kLoopback));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& t : clients) t.join();
    longOne.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(0, wrong.load());
    EXPECT_TRUE(download == answerFor("long", kLarge));
}

TEST_F(ProxyConcurrency, ShutdownWhileDownloadsRunLetsThemFinish) {
    const int kDownloads = 12;
    Origin origin;
    ASSERT_TRUE(origin.ok());
    const unsigned short port = myPort;
    std::vector<std::string> answers(kDownloads);
    std::vector<std::thread> clients;
    for (int i = 0; i < kDownloads; ++i)
        clients.emplace_back([&, i] { ask(port, url(origin, "/large/d" + std::to_string(i)), &answers[size_t(i)]); });
    ASSERT_TRUE(waitFor([&] { return origin.seen() == kDownloads; }));

    stopListening();
    EXPECT_EQ(0, listeningPort());
    std::string none;
    EXPECT_EQ(Outcome::refused, ask(port, url(origin, "/small/late"), &none));
    for (auto& t : clients) t.join();
    for (int i = 0; i < kDownloads; ++i)
        EXPECT_TRUE(answers[size_t(i)] == answerFor("d" + std::to_string(i), kLarge)) << "download " << i;
    EXPECT_TRUE(waitFor([] { return ConnectCount::n.load() == 0; }));
}

TEST_F(ProxyConcurrency, RulesReplacedWhileRequestsAreMatched) {
    Origin origin;
    ASSERT_TRUE(origin.ok());
    const unsigned short port = myPort;
    std::atomic<bool> stop{false};
    std::atomic<int> blocked{0}, fetched{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                std::string name = "f" + std::to_string(t) + "-" + std::to_string(i), answer;
                ask(port, url(origin, "/small/" + name), &answer);
                if (answer == gifAnswer())
                    ++blocked;
                else if (answer == answerFor(name, kSmall))
                    ++fetched;
                else
                    ++wrong;
            }
            if (t == 0) stop = true;
        });
    // Lists that block every /small/ request and lists that block nothing
    // on this host, in turn, as fast as they can be made.
    for (int round = 0; !stop; ++round) {
        auto list = std::make_unique<FilterList>();
        for (int k = 0; k < 20; ++k) list->add("elsewhere", PARTIAL, "", "x", "");
        if (round % 2) list->add("127.0.0.1", PARTIAL, "", "small/", "");
        setActiveFilters(std::move(list));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(240, blocked.load() + fetched.load());
}

// A port change that fails leaves the proxy on its old port; that port,
// not the one asked for, is the proxy's own address, so a request for it
// is never sent back into the proxy.
TEST_F(ProxyConcurrency, AfterAFailedPortChangeTheOldPortIsStillItself) {
    const unsigned short serving = myPort;
    Socket other;
    unsigned short busy;
    ASSERT_TRUE(testnet::listenAnywhere(other, &busy));
    myPort = busy;
    EXPECT_FALSE(startListening());
    EXPECT_EQ(serving, listeningPort());
    EXPECT_TRUE(isOwnAddress(ipv4Address(uint32_t(kLoopback), serving)));
    EXPECT_FALSE(isOwnAddress(ipv4Address(uint32_t(kLoopback), busy)));
}
