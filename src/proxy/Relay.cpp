#include "proxy/Relay.h"

#include <initializer_list>

#include "net/SocketLine.h"
#include "net/sock.h"
#include "platform/Threads.h"
#include "proxy/ByteBuffer.h"

namespace {

// Writes all `len` bytes with the raw send (so they are counted), going on
// after a partial write. False at the end of the stream or an error.
bool sendAllRaw(Socket& s, const char* buf, size_t len) {
    while (len > 0) {
        int n = s.sendRaw(buf, int(len));
        if (n == 0 || n == SOCKET_ERROR) return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

// Readiness is asked of the platform only when the relay has nothing left
// to do: while data flows, the next read or write is simply tried without
// waiting, and only a call that would have to wait leads to a wait. One
// wait reports everything a pass needs; a zero-time poll per side would
// cost a system call each, and a wait before every call one more.
//
// A direction whose reads fill whole chunks is carrying a long transfer:
// where the system offers it, its chunks then move from socket to socket
// inside the system (a pipe between them) instead of being copied into this
// process and out again. Chunk sizes, order and accounting stay the same.

namespace {

// done: the end of the stream, as a side ends when it has said all; failed:
// an error (a reset, a broken connection) that cut the stream short.
enum class Step { done, failed, progress, wouldBlock };

// How long the response relay leaves the browser side unwatched after it
// has dropped bytes the browser sent: at most twenty reads a second, and a
// browser's close is still seen within a twentieth of a second.
const uint32_t kBrowserPauseMs = 50;

Step outcome(int n) {
    if (n > 0) return Step::progress;
    if (n == SOCKET_ERROR && Socket::wouldBlock()) return Step::wouldBlock;
    return n == 0 ? Step::done : Step::failed;
}

// One direction: bytes read from `from` wait here, at most one chunk, until
// they are written to `to`.
class Direction {
public:
    Direction(Socket& from, Socket& to, size_t chunk) : from_(from), to_(to), chunk_(int(chunk)) {}
    ~Direction() { plat::closeSplicePipe(&pipe_); }
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;

    void useBuffer(char* buf) { buf_ = buf; }
    bool ready() const { return buf_ != nullptr; }
    int pending() const { return pending_; }
    // The last read filled a whole chunk and nothing waits: worth a pipe,
    // tried once (a pipe that cannot be opened now, with descriptors short,
    // is not asked for again at every chunk).
    bool wantsPipe() const { return full_ && !pipeTried_ && pending_ == 0; }
    // Both sockets must not wait (setNoWait) before this; false: no pipe
    // here, and the buffer goes on.
    bool usePipe() {
        pipeTried_ = true;
        piped_ = plat::openSplicePipe(&pipe_);
        return piped_;
    }

    // One read, without waiting; only while nothing is pending.
    Step read() {
        int n = piped_ ? from_.spliceIn(pipe_, chunk_) : from_.recvNoWait(buf_, chunk_);
        Step step = outcome(n);
        if (step == Step::progress) {
            pending_ = n;
            pos_ = buf_;
            full_ = n == chunk_;
        }
        return step;
    }
    // One write, without waiting (as the sockets do, once set so).
    Step write() {
        int n = piped_ ? to_.spliceOut(pipe_, pending_) : to_.sendNoWait(pos_, pending_);
        Step step = outcome(n);
        if (step == Step::progress) {
            pending_ -= n;
            pos_ += n;
        }
        return step;
    }
    // A server side that failed is passed on to the browser as a reset:
    // ending it with a clean close would let a client take a cut-off
    // answer (one without a length, or a tunnel's stream) for the whole of
    // it. A browser that failed only ends the relay, as its close does.
    void passOnFailure(bool reading, Socket& browser) {
        Socket& failed = reading ? from_ : to_;
        if (&failed != &browser) browser.resetConnection();
    }
    // Everything pending, waiting for room as needed (`to` must wait).
    bool writeAll() {
        while (pending_ > 0) {
            int n = piped_ ? to_.spliceOut(pipe_, pending_) : to_.sendRaw(pos_, pending_);
            if (n == 0 || n == SOCKET_ERROR) return false;
            pending_ -= n;
            pos_ += n;
        }
        return true;
    }

private:
    Socket& from_;
    Socket& to_;
    const int chunk_;
    char* buf_ = nullptr;
    const char* pos_ = nullptr;
    int pending_ = 0;
    bool full_ = false;
    bool pipeTried_ = false;
    bool piped_ = false;
    plat::SplicePipe pipe_;
};

// Runs one step of a direction and keeps the readiness flag: a call that
// would have to wait clears it. False when the relay is over.
bool tryStep(Direction& d, bool reading, bool* flag, bool* moved, Socket& browser) {
    switch (reading ? d.read() : d.write()) {
    case Step::done: return false;
    case Step::failed: d.passOnFailure(reading, browser); return false;
    case Step::wouldBlock: *flag = false; return true;
    case Step::progress:
        // A short write means the receiving side is full for now.
        if (!reading && d.pending() > 0) *flag = false;
        *moved = true;
        return true;
    }
    return false;
}

}  // namespace

void relayTunnel(Socket& s1, Socket& s2, SocketLine& line, ByteBuffer& work, size_t chunk) {
    if (line.restlen() > 0) {
        bool ok = sendAllRaw(s2, line.restbuf(), line.restlen());
        line.eat(line.restlen());
        if (!ok) return;
    }
    Direction up(s1, s2, chunk);    // browser -> server
    Direction down(s2, s1, chunk);  // server -> browser
    // What is known of each side since the last wait: it may have input
    // (r1, r2) or room for output (w1, w2). A call that would have to wait
    // clears its flag; the wait sets them again.
    bool r1 = false, r2 = false, w1 = true, w2 = true;
    bool noWait = false;  // both sockets set never to wait (for the pipes)
    const SocketHandle h1 = s1.handle(), h2 = s2.handle();
    for (;;) {
        if ((r1 || r2) && !up.ready()) {
            // The first bytes are waiting: now the chunks are needed.
            char* buf = work.room(2 * chunk);
            if (!buf) return;
            up.useBuffer(buf);
            down.useBuffer(buf + chunk);
        }
        for (Direction* d : {&up, &down}) {
            if (!d->wantsPipe()) continue;
            if (!noWait) noWait = s1.setNoWait() && s2.setNoWait();
            if (noWait) d->usePipe();
        }
        bool moved = false;
        if (up.pending() == 0 && r1 && !tryStep(up, true, &r1, &moved, s1)) return;
        if (up.pending() > 0 && w2 && !tryStep(up, false, &w2, &moved, s1)) return;
        if (down.pending() == 0 && r2 && !tryStep(down, true, &r2, &moved, s1)) return;
        if (down.pending() > 0 && w1 && !tryStep(down, false, &w1, &moved, s1)) return;
        if (moved) continue;

        // A side is watched for reading while nothing read from it waits to
        // be written, and for writing while something waits for it.
        SocketHandle rd[2], wr[2];
        unsigned nr = 0, nw = 0;
        int i1 = -1, i2 = -1, o1 = -1, o2 = -1;  // index in rd / wr, -1: not watched
        if (up.pending() == 0) { i1 = int(nr); rd[nr++] = h1; }
        if (down.pending() == 0) { i2 = int(nr); rd[nr++] = h2; }
        if (up.pending() > 0) { o2 = int(nw); wr[nw++] = h2; }
        if (down.pending() > 0) { o1 = int(nw); wr[nw++] = h1; }
        bool readyR[2] = {false, false}, readyW[2] = {false, false};
        if (plat::waitReady(rd, nr, wr, nw, nullptr, 0, -1, readyR, readyW, nullptr) == SOCKET_ERROR)
            return;
        r1 = i1 >= 0 && readyR[i1];
        r2 = i2 >= 0 && readyR[i2];
        w1 = o1 < 0 || readyW[o1];
        w2 = o2 < 0 || readyW[o2];
    }
}

void relayResponse(Socket& s1, Socket& s2, char* buf, size_t size) {
    const SocketHandle rd[2] = {s2.handle(), s1.handle()};
    Direction down(s2, s1, size);
    down.useBuffer(buf);
    // After a chunk has been passed on, the next one (or the end) is often
    // there already: it is read without a wait first.
    bool serverMayHaveMore = false;
    // After bytes from the browser have been dropped, the browser side is
    // left alone for a moment: a client that sends without pause would
    // otherwise be drained as fast as it writes, at a core's cost. Its
    // close is still seen within that moment.
    bool browserPaused = false;
    uint32_t pausedSince = 0;
    for (;;) {
        // Only the server side stops waiting: each chunk is still written
        // to the browser completely before the next is read.
        if (down.wantsPipe() && s2.setNoWait()) down.usePipe();
        bool ready[2] = {serverMayHaveMore, false};
        long pauseLeft = -1;
        if (browserPaused) {
            uint32_t spent = plat::tickCount() - pausedSince;
            browserPaused = spent < kBrowserPauseMs;
            if (browserPaused) pauseLeft = long(kBrowserPauseMs - spent);
        }
        if (!serverMayHaveMore &&
            plat::waitReady(rd, browserPaused ? 1 : 2, nullptr, 0, nullptr, 0, pauseLeft, ready, nullptr,
                            nullptr) == SOCKET_ERROR)
            return;
        if (ready[0]) {
            switch (down.read()) {
            case Step::done: return;  // the normal end: the server closed
            case Step::failed: down.passOnFailure(true, s1); return;
            case Step::progress:
                if (!down.writeAll()) return;
                serverMayHaveMore = true;
                break;
            case Step::wouldBlock: serverMayHaveMore = false; break;
            }
        }
        if (ready[1]) {
            // A browser that gives up closes its connection; anything else
            // it sends after its request is read and dropped, a buffer at a
            // time (a client that keeps sending must not cost a system call
            // per byte). Every chunk has been written by now, so the buffer
            // is free.
            // The read does not wait: readiness can be reported for a
            // socket with nothing to read (Wine does), and a wait here would
            // hold up the answer.
            int n = s1.recvNoWait(buf, int(size));
            if (n == SOCKET_ERROR && Socket::wouldBlock()) continue;
            if (n == 0 || n == SOCKET_ERROR) return;
            browserPaused = true;
            pausedSince = plat::tickCount();
        }
    }
}
