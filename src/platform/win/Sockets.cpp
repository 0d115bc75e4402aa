// WinSock 1.1 behind the seam, with the two additions that keep the program
// safe next to other software: an exclusive bind, and a thread-safe lookup.
#include "platform/Sockets.h"

#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plat {

bool socketsStartup() {
    WSADATA data;
    return WSAStartup(0x0101, &data) == 0;
}

void socketsCleanup() { WSACleanup(); }

int lastSocketError() { return WSAGetLastError(); }
void setLastSocketError(int code) { WSASetLastError(code); }
int wsaFromErrno(int err) { return err; }

namespace {
// The mode each handle was last given here, where it is known: a call that
// would give a handle the mode it has already is left out (under Wine each
// one is a round trip to the server, and a request would make eight). A
// slot holds the handle for "no wait" or the handle with its lowest bit set
// for "waits" (socket handles are multiples of four); any other value
// says nothing of the handle, which is then set as it would be without the
// table. Every handle this file closes is forgotten before it is closed, so
// a reused handle value never inherits its predecessor's slot.
const unsigned kModeSlots = 1024;
std::atomic<uintptr_t> knownMode[kModeSlots];

std::atomic<uintptr_t>& modeSlot(SocketHandle h) { return knownMode[(uintptr_t(h) >> 2) % kModeSlots]; }

uintptr_t modeEntry(SocketHandle h, bool noWait) { return noWait ? uintptr_t(h) : uintptr_t(h) | 1; }

void recordMode(SocketHandle h, bool noWait) {
    modeSlot(h).store(modeEntry(h, noWait), std::memory_order_relaxed);
}

void forgetMode(SocketHandle h) {
    std::atomic<uintptr_t>& slot = modeSlot(h);
    uintptr_t held = slot.load(std::memory_order_relaxed);
    if ((held & ~uintptr_t(1)) == uintptr_t(h)) slot.store(0, std::memory_order_relaxed);
}

bool hasMode(SocketHandle h, bool noWait) {
    return modeSlot(h).load(std::memory_order_relaxed) == modeEntry(h, noWait);
}

bool setMode(SocketHandle h, u_long noWait) {
    if (hasMode(h, noWait != 0)) return true;
    if (ioctlsocket(h, FIONBIO, &noWait) != 0) {
        forgetMode(h);
        return false;
    }
    recordMode(h, noWait != 0);
    return true;
}
}  // namespace

// A new handle waits in its calls.
SocketHandle openTcpSocket(int family) {
    SocketHandle h = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (h != INVALID_SOCKET) recordMode(h, false);
    return h;
}

int bindAndListen(SocketHandle h, const NetAddress& a, int backlog) {
    BOOL one = TRUE;
    setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (a.any.sa_family == AF_INET6) {
        DWORD only = 1;
        setsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    }
    if (::bind(h, &a.any, a.len) != 0) return WSAGetLastError();
    if (::listen(h, backlog) != 0) return WSAGetLastError();
    return 0;
}

SocketHandle acceptConnection(SocketHandle listening, NetAddress* peer) {
    int len = sizeof *peer;
    SocketHandle h = ::accept(listening, &peer->any, &len);
    if (h != INVALID_SOCKET) {
        peer->len = len;
        recordMode(h, false);  // as the listening socket, which always waits
    }
    return h;
}

int connectTo(SocketHandle h, const NetAddress& a) {
    if (::connect(h, &a.any, a.len) == 0) return 0;
    return WSAGetLastError();
}


int startConnect(SocketHandle h, const NetAddress& a) {
    if (!setMode(h, 1)) return WSAGetLastError();
    if (::connect(h, &a.any, a.len) == 0) return 0;
    int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) return kWsaEwouldblock;
    return err;
}

int connectOutcome(SocketHandle h) {
    int err = 0;
    int len = sizeof err;
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return WSAGetLastError();
    return err;
}

// Every call here that has to wait does its waiting itself, also on a
// handle in the no-wait mode (see `waited`), so a connected handle keeps
// the mode its connect left: switching back and, at the relay's first
// read, forth again would cost two calls per connection and change
// nothing. Only a close with a linger time needs the waiting mode, and
// closeHandle sets it.
bool setWaiting(SocketHandle) { return true; }

namespace {
// A call that failed with WSAEINTR (a blocking call cut short: Wine ends
// waits that way when the machine is busy) or WSAEINPROGRESS (the library
// was busy with another blocking call) says nothing about the connection.
// It is made again, as the BSD side does after EINTR; a connection that
// really failed fails the next attempt with its own code. The bound only
// keeps a broken library from spinning here for ever.
bool cutShort(int result) {
    if (result != SOCKET_ERROR) return false;
    int err = WSAGetLastError();
    return err == WSAEINTR || err == WSAEINPROGRESS;
}

template <class Call>
int again(Call call) {
    int result = call();
    for (int attempt = 0; cutShort(result) && attempt < 1000; ++attempt) result = call();
    return result;
}
}  // namespace

namespace {
// Wine reports a connection the peer reset as a clean end of stream (recv
// returns 0, and no error is left to ask for); Windows reports
// WSAECONNRESET. A reset connection no longer has a peer, one the peer
// closed properly still has: that tells them apart, so a reset is passed
// on as one on both.
int endOrReset(SocketHandle h, int n, int len) {
    if (n != 0 || len <= 0) return n;
    sockaddr_storage peer;
    int size = sizeof peer;
    if (::getpeername(h, reinterpret_cast<sockaddr*>(&peer), &size) == 0 || WSAGetLastError() != WSAENOTCONN)
        return 0;
    WSASetLastError(WSAECONNRESET);
    return SOCKET_ERROR;
}

// A handle that no-wait calls have used stays in the no-wait mode, so a
// call that must wait does the waiting here: for readiness, then the call
// again. Readiness under Wine may be reported for a socket that has nothing
// to read; the call then finds nothing and waits once more instead of
// hanging in the system.
template <class Call>
int waited(SocketHandle h, bool forWriting, Call call) {
    for (;;) {
        int result = again(call);
        if (result != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) return result;
        fd_set set, failed;
        FD_ZERO(&set);
        FD_SET(h, &set);
        FD_ZERO(&failed);
        FD_SET(h, &failed);
        int n = again([&] {
            return forWriting ? ::select(0, nullptr, &set, &failed, nullptr)
                              : ::select(0, &set, nullptr, &failed, nullptr);
        });
        if (n == SOCKET_ERROR) return SOCKET_ERROR;
    }
}
}  // namespace

int sendOnce(SocketHandle h, const char* buf, int len) {
    return waited(h, true, [&] { return ::send(h, buf, len, 0); });
}
int recvOnce(SocketHandle h, char* buf, int len) {
    return endOrReset(h, waited(h, false, [&] { return ::recv(h, buf, len, 0); }), len);
}

// WinSock has no per-call "do not wait" flag: the handle is put in its
// no-wait mode (one call; the mode is kept) and the call made. Readiness is
// never taken on trust before a call that could then wait for good.
int sendNoWait(SocketHandle h, const char* buf, int len) {
    return setMode(h, 1) ? ::send(h, buf, len, 0) : SOCKET_ERROR;
}

int recvNoWait(SocketHandle h, char* buf, int len) {
    return setMode(h, 1) ? endOrReset(h, ::recv(h, buf, len, 0), len) : SOCKET_ERROR;
}

int peekNoWait(SocketHandle h, char* buf, int len) {
    return setMode(h, 1) ? ::recv(h, buf, len, MSG_PEEK) : SOCKET_ERROR;
}

int setOption(SocketHandle h, int level, int opt, const char* val, int len) {
    return ::setsockopt(h, level, opt, val, len);
}

int setNoDelay(SocketHandle h) {
    BOOL one = TRUE;
    return setOption(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

int setLinger(SocketHandle h, int seconds) {
    linger lg;
    lg.l_onoff = 1;
    lg.l_linger = u_short(seconds);
    return setOption(h, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
}

// Set on every connection here: not every WinSock passes them on.
bool acceptedKeepOptions() { return false; }

// Set with the other options on every connection (SocketFn).
bool lingerSetAtClose() { return false; }

void lingerWhileQueued(SocketHandle, int) {}

void acceptWithData(SocketHandle) {}

bool systemErrorText(unsigned long err, char* out, unsigned size) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             DWORD(err), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0 || !text) {
        if (text) LocalFree(text);
        return false;
    }
    snprintf(out, size, "%s", text);
    LocalFree(text);
    return true;
}

// No pipe between sockets here: the relays copy through their buffers.
bool openSplicePipe(SplicePipe*) { return false; }
void closeSplicePipe(SplicePipe*) {}
bool setNoWait(SocketHandle) { return false; }
int spliceIn(SocketHandle, SplicePipe*, int) {
    WSASetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}
int spliceOut(SplicePipe*, SocketHandle, int) {
    WSASetLastError(WSAEOPNOTSUPP);
    return SOCKET_ERROR;
}

void closeListening(SocketHandle h) {
    forgetMode(h);
    ::closesocket(h);
}

int shutdownSending(SocketHandle h) { return ::shutdown(h, SD_SEND) == 0 ? 0 : WSAGetLastError(); }

void resetConnection(SocketHandle h) {
    setLinger(h, 0);
    setMode(h, 0);
    forgetMode(h);
    ::closesocket(h);
}

// A handle in the no-wait mode with a linger time would fail to close
// (WSAEWOULDBLOCK) and stay open: it is switched back first.
void closeHandle(SocketHandle h) {
    setMode(h, 0);
    forgetMode(h);
    ::closesocket(h);
}

int waitReady(const SocketHandle* r, unsigned nr, const SocketHandle* w, unsigned nw,
              const SocketHandle* e, unsigned ne, long timeoutMs,
              bool* readyR, bool* readyW, bool* readyE) {
    fd_set rs, ws, es;
    FD_ZERO(&rs);
    FD_ZERO(&ws);
    FD_ZERO(&es);
    for (unsigned i = 0; i < nr; ++i) FD_SET(r[i], &rs);
    for (unsigned i = 0; i < nw; ++i) FD_SET(w[i], &ws);
    for (unsigned i = 0; i < ne; ++i) FD_SET(e[i], &es);
    timeval t;
    timeval* tp = nullptr;
    if (timeoutMs >= 0) {
        t.tv_sec = timeoutMs / 1000;
        t.tv_usec = (timeoutMs % 1000) * 1000;
        tp = &t;
    }
    // select leaves only the ready handles in the sets, so a wait cut
    // short starts again from copies (with the time that is left).
    const fd_set rs0 = rs, ws0 = ws, es0 = es;
    const DWORD start = GetTickCount();
    int res;
    for (int attempt = 0;; ++attempt) {
        res = ::select(0, nr ? &rs : nullptr, nw ? &ws : nullptr, ne ? &es : nullptr, tp);
        if (!cutShort(res) || attempt >= 1000) break;
        rs = rs0;
        ws = ws0;
        es = es0;
        if (tp) {
            long left = timeoutMs - long(GetTickCount() - start);
            if (left < 0) left = 0;
            t.tv_sec = left / 1000;
            t.tv_usec = (left % 1000) * 1000;
        }
    }
    if (res == SOCKET_ERROR) return SOCKET_ERROR;
    for (unsigned i = 0; i < nr; ++i) if (readyR) readyR[i] = FD_ISSET(r[i], &rs);
    for (unsigned i = 0; i < nw; ++i) if (readyW) readyW[i] = FD_ISSET(w[i], &ws);
    for (unsigned i = 0; i < ne; ++i) if (readyE) readyE[i] = FD_ISSET(e[i], &es);
    return res;
}

}  // namespace plat
