#include "proxy/Relay.h"

#include "net/SocketLine.h"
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

// The waits below ask the platform directly which side is ready: one wait
// per pass reports everything the pass needs, where a zero-time poll per
// side would cost a system call each.

void relayTunnel(Socket& s1, Socket& s2, SocketLine& line, char* buf, size_t size) {
    if (line.restlen() > 0) {
        bool ok = sendAllRaw(s2, line.restbuf(), line.restlen());
        line.eat(line.restlen());
        if (!ok) return;
    }
    const size_t half = size / 2;
    char* sendbuf = buf;         // browser -> server
    char* recvbuf = buf + half;  // server -> browser
    char* s0 = sendbuf;
    char* r0 = recvbuf;
    int slen = 0, rlen = 0;
    const SocketHandle h1 = s1.handle(), h2 = s2.handle();
    for (;;) {
        // A side is watched for reading while nothing read from it waits to
        // be written, and for writing while something waits for it.
        SocketHandle rd[2], wr[2];
        unsigned nr = 0, nw = 0;
        int r1 = -1, r2 = -1, w1 = -1, w2 = -1;  // index in rd / wr, -1: not watched
        if (slen == 0) { r1 = int(nr); rd[nr++] = h1; }
        if (rlen == 0) { r2 = int(nr); rd[nr++] = h2; }
        if (slen > 0) { w2 = int(nw); wr[nw++] = h2; }
        if (rlen > 0) { w1 = int(nw); wr[nw++] = h1; }
        bool readyR[2] = {false, false}, readyW[2] = {false, false};
        if (plat::waitReady(rd, nr, wr, nw, nullptr, 0, -1, readyR, readyW, nullptr) == SOCKET_ERROR)
            return;

        if (r1 >= 0 && readyR[r1]) {
            int n = s1.recvRaw(sendbuf, int(half));
            if (n == 0 || n == SOCKET_ERROR) return;
            s0 = sendbuf;
            slen = n;
        }
        if (w2 >= 0 && readyW[w2]) {
            int n = s2.sendRaw(s0, slen);
            if (n == 0 || n == SOCKET_ERROR) return;
            s0 += n;
            slen -= n;
        }
        if (r2 >= 0 && readyR[r2]) {
            int n = s2.recvRaw(recvbuf, int(half));
            if (n == 0 || n == SOCKET_ERROR) return;
            r0 = recvbuf;
            rlen = n;
        }
        if (w1 >= 0 && readyW[w1]) {
            int n = s1.sendRaw(r0, rlen);
            if (n == 0 || n == SOCKET_ERROR) return;
            r0 += n;
            rlen -= n;
        }
    }
}

void relayResponse(Socket& s1, Socket& s2, char* buf, size_t size) {
    const SocketHandle rd[2] = {s2.handle(), s1.handle()};
    for (;;) {
        bool ready[2] = {false, false};
        if (plat::waitReady(rd, 2, nullptr, 0, nullptr, 0, -1, ready, nullptr, nullptr) == SOCKET_ERROR)
            return;
        if (ready[0]) {
            int n = s2.recvRaw(buf, int(size));
            if (n == 0 || n == SOCKET_ERROR) return;  // the normal end: the server closed
            if (!sendAllRaw(s1, buf, size_t(n))) return;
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
