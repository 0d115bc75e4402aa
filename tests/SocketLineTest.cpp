// The line reader over a real connection, fed in chosen pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketLine.h"
#include "net/sock.h"
#include "support/Loopback.h"

namespace {

struct Step {
    int result;
    std::string line;
    bool bareCR = false;  // ended at a CR without an LF
};

struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one by one, with a pause between
    std::vector<Step> expected;       // getline results until the stream ends
};

// Sends the pieces with short pauses so the reader sees them in separate
// reads where the system allows; the results must not depend on it.
void feed(Socket& b, const std::vector<std::string>& pieces) {
    for (const std::string& p : pieces) {
        b.send(p.data(), int(p.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    b.disconnect();
}

std::vector<Case> cases() {
    return {
        {"request then empty line", {"GET / HTTP/1.0\r\n\r\n"},
         {{1, "GET / HTTP/1.0"}, {1, ""}, {0, ""}}},
        {"lone LF", {"abc\ndef\n"}, {{1, "abc"}, {1, "def"}, {0, ""}}},
        {"lone CR", {"abc\rdef\r"}, {{1, "abc", true}, {1, "def"}, {0, ""}}},
        {"CR CR LF is one terminator", {"abc\r\r\ndef\r\n"}, {{1, "abc"}, {1, "def"}, {0, ""}}},
        {"CR then LF in the next read", {"abc\r", "\ndef\r\n"}, {{1, "abc"}, {1, "def"}, {0, ""}}},
        {"CR CR then LF in the next read", {"abc\r\r", "\nx\n"}, {{1, "abc"}, {1, "x"}, {0, ""}}},
        {"LF CR is two line ends", {"abc\n\rx\n"}, {{1, "abc"}, {1, "", true}, {1, "x"}, {0, ""}}},
        {"CR x ends the line at the CR", {"ab\rcd\n"}, {{1, "ab", true}, {1, "cd"}, {0, ""}}},
        {"CR CR y leaves an empty line", {"ab\r\rcd\n"}, {{1, "ab", true}, {1, "", true}, {1, "cd"}, {0, ""}}},
        {"stream ends after a CR", {"abc\r"}, {{1, "abc"}, {0, ""}}},
        {"stream ends without a terminator", {"abc"}, {{0, "abc"}, {0, ""}}},
        {"nothing at all", {}, {{0, ""}, {0, ""}}},
        {"byte by byte", {"G", "E", "T", "\r", "\n", "\r", "\n"}, {{1, "GET"}, {1, ""}, {0, ""}}},
    };
}

}  // namespace

TEST(SocketLineTest, TerminatorsAndSplitsTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Socket a, b;
        ASSERT_TRUE(testnet::connectedPair(a, b));
        std::thread writer(feed, std::ref(b), c.pieces);
        SocketLine line(a);
        for (const Step& step : c.expected) {
            int r = line.getline();
            EXPECT_EQ(r, step.result);
            EXPECT_EQ(std::string(line.linebuf() ? line.linebuf() : "", line.linelen()), step.line);
            if (r) {
                EXPECT_EQ(line.bareCR(), step.bareCR) << step.line;
            }
            if (line.linebuf()) {
                char end = line.linebuf()[line.linelen()];
                EXPECT_TRUE(end == '\r' || end == '\n');  // scans may rely on it
            }
        }
        writer.join();
    }
}

TEST(SocketLineTest, RestHoldsWhatFollowsTheLineAndEatIsBounded) {
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    b.send("POST / HTTP/1.0\r\n\r\nbody!");
    SocketLine line(a);
    ASSERT_EQ(line.getline(), 1);
    ASSERT_EQ(line.getline(), 1);
    EXPECT_EQ(line.linelen(), 0u);
    // The body bytes may arrive in the same read or later; the first read
    // delivered everything here since it was sent in one piece.
    EXPECT_EQ(std::string(line.restbuf(), line.restlen()), "body!");
    line.eat(2);
    EXPECT_EQ(std::string(line.restbuf(), line.restlen()), "dy!");
    line.eat(100);
    EXPECT_EQ(line.restlen(), 0u);
}

TEST(SocketLineTest, BufferDoublesForLongLinesAndShrinksAfterwards) {
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    std::string longLine(40000, 'q');
    std::thread writer([&] {
        std::string data = longLine + "\r\nshort\r\nnext\r\n";
        b.send(data.data(), int(data.size()));
        b.disconnect();
    });
    SocketLine line(a);
    ASSERT_EQ(line.getline(), 1);
    EXPECT_EQ(line.linelen(), longLine.size());
    EXPECT_EQ(line.capacity(), 65536u);  // 8192 doubled three times
    ASSERT_EQ(line.getline(), 1);
    EXPECT_EQ(std::string(line.linebuf(), line.linelen()), "short");
    EXPECT_EQ(line.capacity(), 8192u);
    ASSERT_EQ(line.getline(), 1);
    EXPECT_EQ(std::string(line.linebuf(), line.linelen()), "next");
    EXPECT_EQ(line.getline(), 0);
    writer.join();
}

TEST(SocketLineTest, EndlessLineStopsAtTheLimitAsTooLong) {
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    std::thread writer([&] {
        std::string chunk(16384, 'x');
        // More than the limit, never a terminator; the writer stops when
        // the reader gives up and closes.
        for (int i = 0; i < 40; ++i)
            if (b.send(chunk.data(), int(chunk.size())) != int(chunk.size())) break;
        b.disconnect();
    });
    SocketLine line(a);
    EXPECT_EQ(line.getline(), 0);
    EXPECT_TRUE(line.tooLong());
    EXPECT_LE(line.capacity(), 2 * 65536u + 8192u);
    EXPECT_EQ(line.getline(), 0);
    EXPECT_FALSE(line.tooLong());
    a.disconnect();
    writer.join();
}

TEST(SocketLineTest, LineAtTheLimitIsStillRead) {
    Socket a, b;
    ASSERT_TRUE(testnet::connectedPair(a, b));
    std::string atLimit(SocketLine::kMaxLine, 'y');
    std::thread writer([&] {
        std::string data = atLimit + "\r\n";
        b.send(data.data(), int(data.size()));
        b.disconnect();
    });
    SocketLine line(a);
    EXPECT_EQ(line.getline(), 1);
    EXPECT_EQ(line.linelen(), atLimit.size());
    EXPECT_FALSE(line.tooLong());
    writer.join();
}
