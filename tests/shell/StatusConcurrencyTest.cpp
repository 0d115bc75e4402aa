// The status as many threads report changes at once: one thread composes
// for all of them, the others return without composing, the sink is never
// entered twice at a time, and the text published last shows the final
// count. Also run under ThreadSanitizer (suite name *Concurrency*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/Meter.h"
#include "app/shell/Shell.h"
#include "app/shell/StatusText.h"
#include "proxy/Events.h"
#include "proxy/Listener.h"
#include "settings/SettingsSnapshot.h"

namespace {

// What the sink saw. The sink's own fields need no lock when calls never
// overlap; `overlaps` counts the calls that found another one running.
struct Published {
    std::atomic<bool> inSink{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    // Kept without a lock, as a sink may keep its own state: a call that
    // did not happen after the one before it is a race ThreadSanitizer sees.
    int unguardedCalls = 0;
    std::mutex m;  // for the test thread reading the texts
    std::vector<std::string> texts;
    std::vector<bool> own;
    std::vector<std::thread::id> threads;
    // Called inside the first call, on the composing thread.
    std::function<void()> duringFirst;
} published;

void recordStatus(const char* text, StatusIcon, bool own) {
    if (published.inSink.exchange(true)) ++published.overlaps;
    ++published.unguardedCalls;
    {
        std::lock_guard<std::mutex> lock(published.m);
        published.texts.push_back(text);
        published.own.push_back(own);
        published.threads.push_back(std::this_thread::get_id());
    }
    if (published.calls++ == 0 && published.duringFirst) published.duringFirst();
    published.inSink = false;
}

std::string statusFor(uint32_t connections) {
    ShownSettings s = shownSettings();
    char text[kStatusTextSize];
    Critical guard(csCount);
    composeStatus(text, sizeof text, s.enabled, s.contextMode, connections, meter.speedText);
    return text;
}

class StatusConcurrency : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ConnectCount::n.load(), 0u);
        std::lock_guard<std::mutex> lock(published.m);
        published.texts.clear();
        published.own.clear();
        published.threads.clear();
        published.calls = 0;
        published.unguardedCalls = 0;
        published.overlaps = 0;
        published.duringFirst = nullptr;
        setStatusSink(recordStatus);
    }
    void TearDown() override {
        setStatusSink(nullptr);
        setEngineEvents(nullptr);
    }
};

}  // namespace

TEST_F(StatusConcurrency, AReportDuringACompositionReturnsAndTheComposerShowsIt) {
    // The first composition waits inside the sink until another thread has
    // started a connection and reported it: that report must come back
    // without composing (else it would wait here or enter the sink twice),
    // and the composer must compose once more for it.
    std::atomic<bool> reported{false};
    std::unique_ptr<ConnectCount> other;
    std::thread reporter;
    published.duringFirst = [&] {
        reporter = std::thread([&] {
            other.reset(new ConnectCount);
            reported = true;
        });
        for (int i = 0; i < 1000 && !reported; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(reported.load()) << "a report waited for the composing thread";
    };
    ConnectCount::show();
    reporter.join();

    std::unique_lock<std::mutex> lock(published.m);
    ASSERT_EQ(published.texts.size(), 2u);
    EXPECT_EQ(published.texts[0], statusFor(0));
    EXPECT_EQ(published.texts[1], statusFor(1));
    EXPECT_TRUE(published.own[0]);
    EXPECT_FALSE(published.own[1]);
    EXPECT_EQ(published.threads[0], std::this_thread::get_id());
    EXPECT_EQ(published.threads[1], std::this_thread::get_id());
    EXPECT_EQ(published.overlaps.load(), 0);
    lock.unlock();
    other.reset();
    lock.lock();
    EXPECT_EQ(published.texts.back(), statusFor(0));
}

TEST_F(StatusConcurrency, ManyThreadsCountingUpAndDownLeaveTheFinalCountShown) {
    const int kThreads = 8, kEach = 3000;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&go, t] {
            while (!go) std::this_thread::yield();
            // Some connections overlap, so the count moves through many values.
            std::unique_ptr<ConnectCount> held;
            for (int i = 0; i < kEach; ++i) {
                ConnectCount one;
                if (i % (t + 2) == 0) held.reset(new ConnectCount);
                if (i % (t + 3) == 0) held.reset();
            }
        });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(ConnectCount::n.load(), 0u);

    std::lock_guard<std::mutex> lock(published.m);
    ASSERT_FALSE(published.texts.empty());
    EXPECT_EQ(published.texts.back(), statusFor(0));
    EXPECT_EQ(published.overlaps.load(), 0);
    EXPECT_EQ(published.unguardedCalls, published.calls.load());
}
