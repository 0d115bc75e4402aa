// History and status lines are written in batches: every line arrives,
// whole and in the order it was added, without anyone asking for it; a
// flush (and the end) writes what waits at once; no line, no byte.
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

#include "app/linux/LineBatch.h"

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
