#include "proxy/Relay.h"

#include "net/SocketLine.h"
#include "proxy/ByteBuffer.h"
#include "net/sock.h"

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

namespace {
enum class Step { done, progress, wouldBlock };

// One read without waiting into `buf`: progress with the count in *n, or
// the end (end of stream or error), or nothing there yet.
Step readNow(Socket& s, char* buf, int size, int* n) {
    *n = s.recvNoWait(buf, size);
    if (*n > 0) return Step::progress;
    if (*n == SOCKET_ERROR && Socket::wouldBlock()) return Step::wouldBlock;
    return Step::done;
}

Step writeNow(Socket& s, const char* buf, int len, int* n) {
    *n = s.sendNoWait(buf, len);
    if (*n > 0) return Step::progress;
    if (*n == SOCKET_ERROR && Socket::wouldBlock()) return Step::wouldBlock;
    return Step::done;
}
}  // namespace

void relayTunnel(Socket& s1, Socket& s2, SocketLine& line, ByteBuffer& work, size_t chunk) {
    if (line.restlen() > 0) {
        bool ok = sendAllRaw(s2, line.restbuf(), line.restlen());
        line.eat(line.restlen());
        if (!ok) return;
    }
    const int half = int(chunk);
    char* sendbuf = nullptr;  // browser -> server, then server -> browser after it
    char* recvbuf = nullptr;
    char* s0 = nullptr;
    char* r0 = nullptr;
    int slen = 0, rlen = 0;
    // What is known of each side since the last wait: it may have input
    // (r1, r2) or room for output (w1, w2). A call that would have to wait
    // clears its flag; the wait sets them again.
    bool r1 = false, r2 = false, w1 = true, w2 = true;
    const SocketHandle h1 = s1.handle(), h2 = s2.handle();
    for (;;) {
        if ((r1 || r2) && !sendbuf) {
            // The first bytes are waiting: now the chunks are needed.
            sendbuf = work.room(2 * chunk);
            if (!sendbuf) return;
            recvbuf = sendbuf + chunk;
        }
        bool moved = false;
        int n;
        if (slen == 0 && r1) {
            switch (readNow(s1, sendbuf, half, &n)) {
            case Step::done: return;
            case Step::wouldBlock: r1 = false; break;
            case Step::progress: s0 = sendbuf; slen = n; moved = true; break;
            }
        }
        if (slen > 0 && w2) {
            switch (writeNow(s2, s0, slen, &n)) {
            case Step::done: return;
            case Step::wouldBlock: w2 = false; break;
            case Step::progress:
                s0 += n;
                slen -= n;
                w2 = slen == 0;  // a short write: the server side is full
                moved = true;
                break;
            }
        }
        if (rlen == 0 && r2) {
            switch (readNow(s2, recvbuf, half, &n)) {
            case Step::done: return;
            case Step::wouldBlock: r2 = false; break;
            case Step::progress: r0 = recvbuf; rlen = n; moved = true; break;
            }
        }
        if (rlen > 0 && w1) {
            switch (writeNow(s1, r0, rlen, &n)) {
            case Step::done: return;
            case Step::wouldBlock: w1 = false; break;
            case Step::progress:
                r0 += n;
                rlen -= n;
                w1 = rlen == 0;
                moved = true;
                break;
            }
        }
        if (moved) continue;

        // A side is watched for reading while nothing read from it waits to
        // be written, and for writing while something waits for it.
        SocketHandle rd[2], wr[2];
        unsigned nr = 0, nw = 0;
        int i1 = -1, i2 = -1, o1 = -1, o2 = -1;  // index in rd / wr, -1: not watched
        if (slen == 0) { i1 = int(nr); rd[nr++] = h1; }
        if (rlen == 0) { i2 = int(nr); rd[nr++] = h2; }
        if (slen > 0) { o2 = int(nw); wr[nw++] = h2; }
        if (rlen > 0) { o1 = int(nw); wr[nw++] = h1; }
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
    // After a chunk has been passed on, the next one (or the end) is often
    // there already: it is read without a wait first.
    bool serverMayHaveMore = false;
    for (;;) {
        if (serverMayHaveMore) {
            int n;
            switch (readNow(s2, buf, int(size), &n)) {
            case Step::done: return;  // the normal end: the server closed
            case Step::progress:
                if (!sendAllRaw(s1, buf, size_t(n))) return;
                continue;
            case Step::wouldBlock: serverMayHaveMore = false; break;
            }
        }
        bool ready[2] = {false, false};
        if (plat::waitReady(rd, 2, nullptr, 0, nullptr, 0, -1, ready, nullptr, nullptr) == SOCKET_ERROR)
            return;
        if (ready[0]) {
            int n = s2.recvRaw(buf, int(size));
            if (n == 0 || n == SOCKET_ERROR) return;  // the normal end: the server closed
            if (!sendAllRaw(s1, buf, size_t(n))) return;
            serverMayHaveMore = true;
        }
        if (ready[1]) {
            // A browser that gives up closes its connection; anything else
            // it sends after its request is read and dropped.
            char probe;
            int n = s1.recvRaw(&probe, 1);
            if (n == 0 || n == SOCKET_ERROR) return;
        }
    }
}
