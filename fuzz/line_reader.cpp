// The line reader over an arbitrary byte stream delivered in arbitrary
// pieces. The lines it gives must be the stream's lines, whatever the read
// sizes: each compared against a plain model of the line rules.
//
// Input: the stream is the front of the data, the read sizes and options
// come from its end (FuzzedDataProvider takes integers from the back).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/SocketLine.h"
#include "platform/Sockets.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "line reader: %s\n", what);
        abort();
    }
}

struct Feed {
    const std::string* stream;
    size_t pos = 0;
    std::vector<uint16_t> pieces;  // largest read each time, in turn
    size_t next = 0;
    bool errorAtEnd = false;       // the stream ends in an error instead of its end
    bool ended = false;

    static int read(void* ctx, char* buf, int len) {
        Feed& f = *static_cast<Feed*>(ctx);
        check(len > 0, "asked for no bytes");
        check(!f.ended, "read again after the end of the stream");
        if (f.pos == f.stream->size()) {
            f.ended = true;
            return f.errorAtEnd ? SOCKET_ERROR : 0;
        }
        size_t n = f.stream->size() - f.pos;
        if (!f.pieces.empty()) {
            size_t piece = f.pieces[f.next++ % f.pieces.size()];
            if (piece < n) n = piece;
        }
        if (n > size_t(len)) n = size_t(len);
        memcpy(buf, f.stream->data() + f.pos, n);
        f.pos += n;
        return int(n);
    }
    static void drop(void*) { check(false, "ran out of memory"); }
};

// One result of getline as the rules say it must be.
struct Expected {
    int result;
    size_t start, len;  // the line's place in the stream
    bool tooLong;
    size_t next;        // where the following line starts
};

// The line at `pos` of the whole stream. Terminators: CR CR LF, CR LF, CR,
// LF; a stream ending after CR CR counts that as one; a line longer than
// kMaxLine ends reading. When the stream ends in an error, a line cut by it
// (also one whose terminator might have gone on) is not a line.
Expected expectedAt(const std::string& s, size_t pos, bool errorAtEnd) {
    size_t e = pos;
    while (e < s.size() && s[e] != '\r' && s[e] != '\n') ++e;
    size_t len = e - pos;
    if (len > SocketLine::kMaxLine) return {0, pos, 0, true, s.size()};
    if (e == s.size()) return {0, pos, len, false, s.size()};
    size_t term = 1;
    if (s[e] == '\r') {
        size_t left = s.size() - e;
        if (left >= 2 && s[e + 1] == '\n')
            term = 2;
        else if (left >= 3 && s[e + 1] == '\r' && s[e + 2] == '\n')
            term = 3;
        else if (left == 1 || (left == 2 && s[e + 1] == '\r')) {
            if (errorAtEnd) return {0, pos, len, false, s.size()};
            term = left;
        }
    }
    return {1, pos, len, false, e + term};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint8_t flags = in.ConsumeIntegral<uint8_t>();
    Feed feed;
    feed.errorAtEnd = flags & 1;
    bool eatSome = flags & 2;
    unsigned pieceCount = in.ConsumeIntegralInRange<unsigned>(0, 16);
    for (unsigned i = 0; i < pieceCount; ++i)
        feed.pieces.push_back(in.ConsumeIntegralInRange<uint16_t>(1, 20000));
    // A long run of one byte somewhere, so small inputs reach the line limit.
    uint32_t runLength = (flags & 4) ? in.ConsumeIntegralInRange<uint32_t>(0, 2 * SocketLine::kMaxLine + 64) : 0;
    char runByte = char(in.ConsumeIntegral<uint8_t>());
    uint16_t runAt = in.ConsumeIntegral<uint16_t>();
    uint16_t eatSeed = in.ConsumeIntegral<uint16_t>();

    // A long run of line ends costs one copy of the rest per line (as it
    // is meant to); short ones show the same.
    if ((runByte == '\r' || runByte == '\n') && runLength > 4096) runLength = 4096;

    std::string stream = in.ConsumeRemainingBytesAsString();
    if (runLength) stream.insert(runAt % (stream.size() + 1), runLength, runByte);
    feed.stream = &stream;

    SocketLine line(LineSource{Feed::read, Feed::drop, &feed});
    size_t pos = 0;
    for (int step = 0;; ++step) {
        Expected want = expectedAt(stream, pos, feed.errorAtEnd);
        int got = line.getline();
        check(got == want.result, "result differs from the line rules");
        check(line.tooLong() == want.tooLong, "too-long flag differs");
        if (want.tooLong) break;
        check(line.linelen() == want.len, "line length differs");
        if (want.len) {
            check(memcmp(line.linebuf(), stream.data() + want.start, want.len) == 0, "line bytes differ");
            // Request-line parsing relies on this byte to stop every scan.
            char after = line.linebuf()[want.len];
            check(after == '\r' || after == '\n', "line not followed by CR or LF");
        }
        if (got == 0) break;
        pos = want.next;
        // What the reader holds beyond the line is the stream that follows.
        check(pos + line.restlen() <= stream.size(), "rest runs past the stream");
        check(line.restlen() == 0 || memcmp(line.restbuf(), stream.data() + pos, line.restlen()) == 0,
              "rest bytes differ");
        check(line.restlen() <= feed.pos - pos, "rest holds bytes never read");
        if (eatSome && line.restlen()) {
            // The body reader takes bytes from the rest, as after a header block.
            unsigned n = (eatSeed + unsigned(step) * 7919u) % (line.restlen() + 1);
            line.eat(n);
            pos += n;
        }
    }
    // After the end, only the end.
    check(line.getline() == 0, "a line after the end");
    check(line.getline() == 0, "a line after the end");
    return 0;
}
