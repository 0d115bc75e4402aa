// WinSock 1.1 behind the seam, with the two additions that keep the program
// safe next to other software: an exclusive bind, and a thread-safe lookup.
#include "platform/Sockets.h"

#include <ws2tcpip.h>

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

SocketHandle openTcpSocket() { return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

int bindAndListen(SocketHandle h, const sockaddr_in& sa, int backlog) {
    BOOL one = TRUE;
    setsockopt(h, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(h, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return WSAGetLastError();
    if (::listen(h, backlog) != 0) return WSAGetLastError();
    return 0;
}

SocketHandle acceptConnection(SocketHandle listening, sockaddr_in* peer) {
    int len = sizeof *peer;
    return ::accept(listening, reinterpret_cast<sockaddr*>(peer), &len);
}

int connectTo(SocketHandle h, const sockaddr_in& sa) {
    if (::connect(h, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
    return WSAGetLastError();
}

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

int sendOnce(SocketHandle h, const char* buf, int len) {
    return again([&] { return ::send(h, buf, len, 0); });
}
int recvOnce(SocketHandle h, char* buf, int len) {
    return again([&] { return ::recv(h, buf, len, 0); });
}
int peekOnce(SocketHandle h, char* buf, int len) {
    return again([&] { return ::recv(h, buf, len, MSG_PEEK); });
}

namespace {
// The sockets stay blocking: a zero-time readiness check first tells
// whether the call can go ahead. A check that fails is not a failed
// transfer: it reports "not now", and the caller's next wait (which
// reports real failures) asks again.
bool readyNow(SocketHandle h, bool forWriting) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(h, &set);
    timeval now = {0, 0};
    int n = again([&] {
        return forWriting ? ::select(0, nullptr, &set, nullptr, &now)
                          : ::select(0, &set, nullptr, nullptr, &now);
    });
    if (n <= 0) WSASetLastError(WSAEWOULDBLOCK);
    return n > 0;
}
}  // namespace

int sendNoWait(SocketHandle h, const char* buf, int len) {
    return readyNow(h, true) ? ::send(h, buf, len, 0) : SOCKET_ERROR;
}

int recvNoWait(SocketHandle h, char* buf, int len) {
    return readyNow(h, false) ? ::recv(h, buf, len, 0) : SOCKET_ERROR;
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

void closeListening(SocketHandle h) { ::closesocket(h); }

void closeConnection(SocketHandle h, bool peerClosed) {
    if (!peerClosed) {
        ::shutdown(h, SD_SEND);
        // Read what the peer still sends until it closes, for a short time
        // and a bounded amount, so unread input does not reset the
        // connection under the data we sent last.
        char sink[4096];
        DWORD deadline = GetTickCount() + 500;
        long budget = 256 * 1024;
        while (budget > 0) {
            long left = long(deadline - GetTickCount());
            if (left <= 0) break;
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(h, &rs);
            timeval t = {left / 1000, (left % 1000) * 1000};
            if (::select(0, &rs, nullptr, nullptr, &t) <= 0) break;
            int n = ::recv(h, sink, sizeof sink, 0);
            if (n <= 0) break;
            budget -= n;
        }
    }
    ::closesocket(h);
}

void closeHandle(SocketHandle h) { ::closesocket(h); }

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

bool resolveIPv4(const char* name, uint32_t* addr) {
    unsigned long dotted = inet_addr(name);
    if (dotted != INADDR_NONE || strcmp(name, "255.255.255.255") == 0) {
        *addr = uint32_t(dotted);
        return true;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &found);
    if (rc == 0 && found) {
        *addr = uint32_t(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(found);
        return true;
    }
    if (found) freeaddrinfo(found);
    // getaddrinfo reports WinSock codes (WSAHOST_NOT_FOUND and so on).
    WSASetLastError(rc ? rc : WSAHOST_NOT_FOUND);
    return false;
}

bool localHostName(char* buf, int size) {
    if (gethostname(buf, size) != 0) return false;
    buf[size - 1] = 0;
    return true;
}

}  // namespace plat
