// History and status lines are written in batches: every line arrives,
// whole and in the order it was added, without anyone asking for it; a
// flush (and the end) writes what waits at once; no line, no byte. A status
// is a state: a burst writes only its newest, and the status on standard
// error ends with the final connection count.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/linux/Console.h"
#include "app/linux/LineBatch.h"
#include "app/shell/Meter.h"
#include "app/shell/Shell.h"
#include "app/shell/StatusText.h"
#include "proxy/Events.h"
#include "proxy/Listener.h"
#include "settings/SettingsSnapshot.h"

namespace {

class Pipe {
public:
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        rd = fds[0];
        wr = fds[1];
        fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() {
        close(rd);
        close(wr);
    }
    // What can be read now, without waiting.
    std::string available() {
        std::string got;
        char buf[65536];
        for (;;) {
            ssize_t n = read(rd, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, size_t(n));
        }
    }
    // Reads until `bytes` have come or ten seconds have passed.
    std::string readUntil(size_t bytes) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            got += available();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got;
    }
    int rd, wr;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string lineOf(int thread, int i) {
    return "http://example.test/" + std::to_string(thread) + "/" + std::to_string(i);
}

}  // namespace

TEST(LineBatch, LinesFromManyThreadsArriveWholeAndInOrderWithoutAFlush) {
    Pipe pipe;
    LineBatch batch(pipe.wr);
    const int kThreads = 8, kEach = 500;
    size_t bytes = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) bytes += lineOf(t, i).size() + 1;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&batch, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string line = lineOf(t, i);
                batch.add(line.data(), line.size());
            }
        });
    }
    for (auto& w : workers) w.join();
    // The batch writes on its own: nobody flushes here.
    std::string text = pipe.readUntil(bytes);
    ASSERT_EQ(text.size(), bytes);
    std::map<int, int> next;  // per thread, the number of its next line
    for (const std::string& line : lines(text)) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "http://example.test/%d/%d", &t, &i), 2) << line;
        ASSERT_EQ(line, lineOf(t, i));
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

TEST(LineBatch, FlushAndTheEndWriteAtOnceAndNoLinesWriteNothing) {
    Pipe pipe;
    {
        // A gathering time far beyond the test: only a flush or the end can
        // write these.
        LineBatch batch(pipe.wr, 600000);
        batch.flush();
        EXPECT_EQ(pipe.available(), "");
        batch.add("first", 5);
        batch.add("second line", 11);
        batch.flush();
        EXPECT_EQ(pipe.available(), "first\nsecond line\n");
        batch.flush();
        EXPECT_EQ(pipe.available(), "");
        batch.add("", 0);
        batch.add("last", 4);
    }
    EXPECT_EQ(pipe.available(), "\nlast\n");

    // A batch that was given nothing writes nothing, at any time.
    { LineBatch idle(pipe.wr); }
    EXPECT_EQ(pipe.available(), "");
}

TEST(LineBatch, ABurstPastTheBoundIsWrittenByTheAddersInOrder) {
    Pipe pipe;
    const std::string line(999, 'x');
    const int kLines = int(3 * LineBatch::kMostWaiting / 1000);
    std::string text;
    std::atomic<size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            std::string more = pipe.available();
            text += more;
            received += more.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        text += pipe.available();
    });
    {
        LineBatch batch(pipe.wr, 600000);
        for (int i = 0; i < kLines; ++i) {
            std::string numbered = std::to_string(i) + line.substr(std::to_string(i).size());
            batch.add(numbered.data(), numbered.size());
        }
        // The adders wrote what passed the bound; the gathering time has not
        // run out, so nothing else did.
        for (int i = 0; i < 5000 && received < 2 * LineBatch::kMostWaiting; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_GE(received.load(), 2 * LineBatch::kMostWaiting);
    }
    stop = true;
    reader.join();
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(int(got.size()), kLines);
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(atoi(got[size_t(i)].c_str()), i);
}

TEST(LineBatch, AStateStillWaitingIsReplacedInItsPlaceAmongTheLines) {
    Pipe pipe;
    {
        LineBatch batch(pipe.wr, 600000);
        struct Step {
            std::vector<std::string> given;  // "=x" a state, else a line
            const char* written;             // by the flush after them
        } steps[] = {
            // A burst of states writes only the newest.
            {{"=1", "=2", "=3"}, "3\n"},
            // Lines keep their order; the newest state goes after every
            // line given before it.
            {{"a", "=4", "b", "=5", "c"}, "a\nb\n5\nc\n"},
            // The state written last is not written again, nor is a burst
            // that ends where it began.
            {{"=5"}, ""},
            {{"=6", "=5"}, ""},
            {{"=6", "d"}, "6\nd\n"},
            {{"=5", "=6"}, ""},
            // An empty state is a state.
            {{"="}, "\n"},
            {{"=7"}, "7\n"},
        };
        for (const Step& step : steps) {
            for (const std::string& g : step.given) {
                if (g[0] == '=')
                    batch.setState(g.data() + 1, g.size() - 1);
                else
                    batch.add(g.data(), g.size());
            }
            batch.flush();
            EXPECT_EQ(pipe.available(), step.written) << step.given.back();
        }
        // The end writes a state still waiting.
        batch.setState("8", 1);
    }
    EXPECT_EQ(pipe.available(), "8\n");
}

TEST(LineBatch, ALoneStateIsWrittenWithoutAFlush) {
    Pipe pipe;
    LineBatch batch(pipe.wr);
    batch.setState("Hushnet enabled, 1 connection", 29);
    EXPECT_EQ(pipe.readUntil(30), "Hushnet enabled, 1 connection\n");
    batch.setState("Hushnet enabled, 0 connections", 30);
    EXPECT_EQ(pipe.readUntil(31), "Hushnet enabled, 0 connections\n");
}

namespace {
// The status text for `connections` without a speed part, as the shell
// composes it now.
std::string statusWithoutSpeed(uint32_t connections) {
    ShownSettings s = shownSettings();
    char text[kStatusTextSize];
    composeStatus(text, sizeof text, s.enabled, s.contextMode, connections, "");
    return text;
}

bool hasLineStartingWith(const std::string& text, const std::string& start) {
    for (const std::string& line : lines(text))
        if (line.compare(0, start.size(), start) == 0) return true;
    return false;
}

// Standard error as a pipe read as it fills, for one test; put back, and
// the status sink removed, however the test ends.
class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(2);
        redirected_ = saved_ >= 0 && dup2(pipe_.wr, 2) == 2;
        reader_ = std::thread([this] {
            while (!stop_) {
                std::string more = pipe_.available();
                {
                    std::lock_guard<std::mutex> lock(m_);
                    text_ += more;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~StderrCapture() {
        setStatusSink(nullptr);
        setEngineEvents(nullptr);
        stopTimerThread();
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
        stop_ = true;
        reader_.join();
    }
    bool redirected() const { return redirected_; }
    std::string received() {
        std::lock_guard<std::mutex> lock(m_);
        return text_;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(m_);
        text_.clear();
    }
    // Whether a line starting with `start` came within ten seconds.
    bool waitForLine(const std::string& start) {
        for (int i = 0; i < 1000 && !hasLineStartingWith(received(), start); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return hasLineStartingWith(received(), start);
    }

private:
    Pipe pipe_;
    int saved_ = -1;
    bool redirected_ = false;
    std::mutex m_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};
}  // namespace

TEST(StatusLineConcurrency, ManyThreadsCountingLeaveTheFinalCountLastAndIdleChangesStillShow) {
    StderrCapture err;
    ASSERT_TRUE(err.redirected());
    console::install(false);
    stopTimerThread();  // one tick at most; it may add a speed part
    const int kThreads = 8, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            std::unique_ptr<ConnectCount> held;
            for (int i = 0; i < kEach; ++i) {
                ConnectCount one;
                if (i % (t + 2) == 0) held.reset(new ConnectCount);
                if (i % (t + 3) == 0) held.reset();
            }
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(ConnectCount::n.load(), 0u);
    console::flush();
    // The flush has written; a mark written after it shows when the reader
    // has everything.
    ASSERT_EQ(write(2, "--\n", 3), 3);
    ASSERT_TRUE(err.waitForLine("--"));
    std::vector<std::string> got = lines(err.received());
    ASSERT_EQ(got.back(), "--");
    got.pop_back();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().compare(0, statusWithoutSpeed(0).size(), statusWithoutSpeed(0)), 0)
        << got.back();
    // Every line a status, each a change from the one before it, and far
    // fewer than the reports: a burst shows its newest state, not each.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].compare(0, 8, "Hushnet "), 0) << got[i];
        if (i > 0) {
            EXPECT_NE(got[i], got[i - 1]);
        }
    }
    EXPECT_LT(got.size(), size_t(2 * kThreads * kEach) / 10);

    // An idle proxy shows each change without being asked.
    {
        ConnectCount one;
        EXPECT_TRUE(err.waitForLine(statusWithoutSpeed(1))) << err.received();
        err.forget();
    }
    EXPECT_TRUE(err.waitForLine(statusWithoutSpeed(0))) << err.received();
}
