// The chunked body decoder over framings real clients send and framings
// that a server could read otherwise, each fed whole and byte by byte; and
// the held body's move from memory to a temporary file.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/sock.h"
#include "proxy/ChunkedBody.h"
#include "proxy/HeldBody.h"
#include "support/Loopback.h"

namespace {

using State = ChunkedDecoder::State;

bool toString(void* ctx, const char* bytes, size_t n) {
    static_cast<std::string*>(ctx)->append(bytes, n);
    return true;
}

struct Decoded {
    State state;
    std::string body;
    size_t used;  // input bytes that belonged to the body
};

Decoded decode(const std::string& in, size_t piece, uint64_t limit = 1 << 20) {
    ChunkedDecoder d(limit);
    Decoded out{State::more, "", 0};
    const ChunkedDecoder::Sink sink = {toString, &out.body};
    for (size_t at = 0; at < in.size() && d.state() == State::more; at += piece)
        out.used += d.feed(in.data() + at, std::min(piece, in.size() - at), sink);
    out.state = d.state();
    EXPECT_EQ(d.bodyLength(), out.body.size());
    return out;
}

}  // namespace

TEST(ChunkedBodyTest, FramingsTable) {
    const std::string nul(1, '\0');
    struct Row {
        std::string in;
        State state;
        std::string body;  // when done
    } rows[] = {
        {"5\r\nhello\r\n0\r\n\r\n", State::done, "hello"},
        {"0\r\n\r\n", State::done, ""},
        {"3\r\nabc\r\n2\r\nde\r\n000\r\n\r\n", State::done, "abcde"},
        {"A\r\n0123456789\r\n0\r\n\r\n", State::done, "0123456789"},
        {"a\r\n0123456789\r\n0\r\n\r\n", State::done, "0123456789"},
        {"0005\r\nhello\r\n0\r\n\r\n", State::done, "hello"},
        // Extensions as the grammar has them, dropped with the framing.
        {"5;name\r\nhello\r\n0\r\n\r\n", State::done, "hello"},
        {"5 ; a=b ;c = \"q \\\" ;\"\r\nhello\r\n0;x=y\r\n\r\n", State::done, "hello"},
        {"5;a=\"\"\r\nhello\r\n0\r\n\r\n", State::done, "hello"},
        // Trailers are read and dropped.
        {"5\r\nhello\r\n0\r\nX-Sum: 1\r\nY:\r\n\r\n", State::done, "hello"},
        // Data bytes are data, whatever they look like.
        {"4\r\n\r\n\r\n\r\n0\r\n\r\n", State::done, "\r\n\r\n"},
        // What a server could read differently, or not at all.
        {"\r\n", State::invalid, ""},
        {"x\r\n", State::invalid, ""},
        {"-5\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"+5\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"0x5\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {" 5\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5 \r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5\nhello\r\n0\r\n\r\n", State::invalid, ""},        // bare LF
        {"5\rhello\r\n0\r\n\r\n", State::invalid, ""},        // bare CR
        {"5\r\nhello\n0\r\n\r\n", State::invalid, ""},
        {"5\r\nhelloX\r\n0\r\n\r\n", State::invalid, ""},     // data longer than its size
        {"5\r\nhell\r\n0\r\n\r\n", State::invalid, ""},       // ... or shorter
        {"5;\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5;a=\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5;a b\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5;a=\"open\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5;a=b" + nul + "\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5,5\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        {"5\r\nhello\r\n0\r\n \r\n\r\n", State::invalid, ""},           // folded trailer
        {"5\r\nhello\r\n0\r\nNo colon\r\n\r\n", State::invalid, ""},
        {"5\r\nhello\r\n0\r\nX: a\x01\r\n\r\n", State::invalid, ""},
        {"5\r\nhello\r\n0\r\n\n", State::invalid, ""},
        {"5\r\nhello\r\n0\r\nX: 1\n\r\n", State::invalid, ""},
        {"0\r\n\r" + std::string("X"), State::invalid, ""},
        {"5;" + std::string(5000, 'a') + "\r\nhello\r\n0\r\n\r\n", State::invalid, ""},
        // Sizes beyond the limit (1 MiB here), also ones that would wrap.
        {"100001\r\n", State::tooLarge, ""},
        {"FFFFFFFFFFFFFFFFFFFF\r\n", State::tooLarge, ""},
        {"80000\r\n" + std::string(0x80000, 'x') + "\r\n80001\r\n", State::tooLarge, ""},
        // Cut short: more is awaited.
        {"5\r\nhel", State::more, ""},
        {"5\r\nhello\r\n0\r\n", State::more, ""},
        {"5\r\nhello\r\n0\r\nX: 1\r\n", State::more, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in.substr(0, 60));
        for (size_t piece : {row.in.size() ? row.in.size() : 1, size_t(1), size_t(3)}) {
            SCOPED_TRACE(piece);
            Decoded d = decode(row.in, piece);
            EXPECT_EQ(d.state, row.state);
            if (row.state == State::done) {
                EXPECT_EQ(d.body, row.body);
                EXPECT_EQ(d.used, row.in.size());
            }
        }
    }
}

TEST(ChunkedBodyTest, WhatFollowsTheBodyIsNoPartOfIt) {
    const std::string body = "5\r\nhello\r\n0\r\n\r\n";
    Decoded d = decode(body + "GET /smuggled HTTP/1.1\r\n\r\n", 1000);
    EXPECT_EQ(d.state, State::done);
    EXPECT_EQ(d.body, "hello");
    EXPECT_EQ(d.used, body.size());
}

TEST(ChunkedBodyTest, ASinkWithoutRoomStopsTheBody) {
    ChunkedDecoder d(1 << 20);
    const ChunkedDecoder::Sink full = {[](void*, const char*, size_t) { return false; }, nullptr};
    std::string in = "5\r\nhello\r\n0\r\n\r\n";
    d.feed(in.data(), in.size(), full);
    EXPECT_EQ(d.state(), State::refused);
}

// A body past the memory share goes to a temporary file and comes back
// whole, in order, over a real connection.
TEST(HeldBodyTest, LargeBodySpillsToAFileAndIsSentWhole) {
    for (size_t total : {size_t(100), HeldBody::kInMemory, HeldBody::kInMemory + 1, size_t(3 << 20)}) {
        SCOPED_TRACE(total);
        std::string data(total, '\0');
        for (size_t i = 0; i < total; ++i) data[i] = char((i * 7 + (i >> 11)) & 0xFF);
        HeldBody held;
        for (size_t at = 0; at < total; at += 70001)
            ASSERT_TRUE(held.append(data.data() + at, std::min(size_t(70001), total - at)));
        EXPECT_EQ(held.size(), total);
        EXPECT_EQ(held.inFile(), total > HeldBody::kInMemory);

        Socket a, b;
        ASSERT_TRUE(testnet::connectedPair(a, b));
        std::string got;
        std::thread reader([&] {
            char buf[65536];
            int n;
            while ((n = b.recvRaw(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
            b.disconnect();
        });
        char buf[16384];
        EXPECT_TRUE(held.sendTo(a, buf, sizeof buf));
        a.disconnect();
        reader.join();
        EXPECT_TRUE(got == data);
    }
}
