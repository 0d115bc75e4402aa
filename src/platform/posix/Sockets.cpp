// BSD sockets behind the WinSock-shaped seam: errors come back as WinSock
// codes, sends never raise SIGPIPE, and waiting uses poll() so a handle
// number above FD_SETSIZE cannot overflow anything.
#include "platform/Sockets.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {
// Each thread keeps its own code, as with WSAGetLastError. A successful call does not clear it, so
// it means something only right after a failure.
thread_local int lastError = 0;

// Call it before anything else can change errno. It returns the WinSock code for callers such as
// bindAndListen that hand it on; the transfer calls drop it and return SOCKET_ERROR.
int fail() {
    lastError = wsaFromErrno(errno);
    return lastError;
}

// One transfer call, made again when a signal interrupted it; a failure is
// recorded and reported as SOCKET_ERROR, as WinSock does.
template <class Call>
int retried(Call call) {
    ssize_t n;
    do {
        n = call();
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fail();
        return SOCKET_ERROR;
    }
    // The cast loses nothing, because the callers ask for at most an int's worth of bytes. Zero is
    // passed on as a result, not treated as a failure.
    return int(n);
}

// Uses the monotonic clock so that setting the system time cannot stretch or cut a wait. A reading
// of 12 s and 345678901 ns gives 12345.
long millisecondsNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

bool socketsStartup() { return true; }
void socketsCleanup() {}

int lastSocketError() { return lastError; }
void setLastSocketError(int code) { lastError = code; }

int wsaFromErrno(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    case EBADF: return kWsaEbadf;
    case EACCES: case EPERM: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE: case ENFILE: return kWsaEmfile;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case EALREADY: return kWsaEalready;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return kWsaEdestaddrreq;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return kWsaEprototype;
    case ENOPROTOOPT: return kWsaEnoprotoopt;
    case EPROTONOSUPPORT: return kWsaEprotonosupport;
    case ESOCKTNOSUPPORT: return kWsaEsocktnosupport;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EPFNOSUPPORT: return kWsaEpfnosupport;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    // Sends use MSG_NOSIGNAL, so writing to a connection that is gone ends in EPIPE here rather
    // than a signal; callers see it as a reset.
    case ECONNRESET: case EPIPE: return kWsaEconnreset;
    case ENOBUFS: case ENOMEM: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case ELOOP: return kWsaEloop;
    case ENAMETOOLONG: return kWsaEnametoolong;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    default: return 10000 + err;  // unknown: still a distinct, explained code
    }
}

SocketHandle openTcpSocket(int family) {
    int h = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (h < 0) fail();
    return h;
}

int bindAndListen(SocketHandle h, const NetAddress& a, int backlog) {
    int one = 1;
    setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a.any.sa_family == AF_INET6) setsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(h, &a.any, socklen_t(a.len)) != 0) return fail();
    if (::listen(h, backlog) != 0) return fail();
    return 0;
}

SocketHandle acceptConnection(SocketHandle listening, NetAddress* peer) {
    socklen_t len = sizeof *peer;
    int h;
    do {
        h = ::accept4(listening, &peer->any, &len, SOCK_CLOEXEC);
    } while (h < 0 && errno == EINTR);
    if (h < 0)
        fail();
    else
        peer->len = int(len);
    return h;
}

int connectTo(SocketHandle h, const NetAddress& a) {
    if (::connect(h, &a.any, socklen_t(a.len)) == 0) return 0;
    if (errno == EINTR) {
        // The connect goes on in the background; wait for its outcome.
        pollfd p = {h, POLLOUT, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {}
        int err = connectOutcome(h);
        if (err == 0) return 0;
        lastError = err;
        return err;
    }
    return fail();
}

int startConnect(SocketHandle h, const NetAddress& a) {
    if (!setNoWait(h)) return fail();
    if (::connect(h, &a.any, socklen_t(a.len)) == 0) return 0;
    // Interrupted, the connect goes on as one begun without waiting.
    if (errno == EINPROGRESS || errno == EINTR) return lastError = kWsaEwouldblock;
    return fail();
}

int connectOutcome(SocketHandle h) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail();
    return wsaFromErrno(err);
}

bool setWaiting(SocketHandle h) {
    int flags = ::fcntl(h, F_GETFL);
    return flags >= 0 && ::fcntl(h, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// May take fewer than len bytes; the return value tells how many, and the caller must send the
// rest. len must not be negative, since it is cast to size_t.
int sendOnce(SocketHandle h, const char* buf, int len) {
    return retried([&] { return ::send(h, buf, size_t(len), MSG_NOSIGNAL); });
}

int recvOnce(SocketHandle h, char* buf, int len) {
    return retried([&] { return ::recv(h, buf, size_t(len), 0); });
}

int peekNoWait(SocketHandle h, char* buf, int len) {
    return retried([&] { return ::recv(h, buf, size_t(len), MSG_PEEK | MSG_DONTWAIT); });
}

// MSG_DONTWAIT covers this one call and leaves the handle's own mode alone. With no room in the
// send buffer the result is SOCKET_ERROR and lastSocketError() gives kWsaEwouldblock.
int sendNoWait(SocketHandle h, const char* buf, int len) {
    return retried([&] { return ::send(h, buf, size_t(len), MSG_NOSIGNAL | MSG_DONTWAIT); });
}

int recvNoWait(SocketHandle h, char* buf, int len) {
    return retried([&] { return ::recv(h, buf, size_t(len), MSG_DONTWAIT); });
}

int setOption(SocketHandle h, int level, int opt, const char* val, int len) {
    if (::setsockopt(h, level, opt, val, socklen_t(len)) != 0) {
        fail();
        return SOCKET_ERROR;
    }
    return 0;
}

int setNoDelay(SocketHandle h) {
    int one = 1;
    return setOption(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// With 0 seconds, close discards unsent data and resets the connection; with more, close may block
// that long while data drains.
int setLinger(SocketHandle h, int seconds) {
    linger lg;
    lg.l_onoff = 1;
    lg.l_linger = seconds;
    return setOption(h, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
}

// Linux makes a taken connection as a copy of its listening socket.
bool acceptedKeepOptions() { return true; }

bool lingerSetAtClose() { return true; }

void lingerWhileQueued(SocketHandle h, int seconds) {
    // SIOCOUTQ: bytes sent but not yet acknowledged, and bytes not sent.
    int queued = 0;
    if (::ioctl(h, SIOCOUTQ, &queued) != 0 || queued > 0) setLinger(h, seconds);
}

void acceptWithData(SocketHandle listening) {
    int seconds = 1;
    setsockopt(listening, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

bool systemErrorText(unsigned long, char*, unsigned) { return false; }

bool openSplicePipe(SplicePipe* p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail();
        return false;
    }
    p->rd = fds[0];
    p->wr = fds[1];
    return true;
}

void closeSplicePipe(SplicePipe* p) {
    if (p->rd >= 0) ::close(p->rd);
    if (p->wr >= 0) ::close(p->wr);
    // -1 marks an end as not open, so a second call closes nothing and cannot hit a number the
    // system has since reused.
    p->rd = p->wr = -1;
}

// Unlike MSG_DONTWAIT this lasts: O_NONBLOCK stays on the handle for later calls. The splice calls
// need it, because SPLICE_F_NONBLOCK governs only the pipe end. A failure here is not recorded in
// lastError.
bool setNoWait(SocketHandle h) {
    int flags = ::fcntl(h, F_GETFL);
    return flags >= 0 && ::fcntl(h, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Moves up to len bytes from the socket into the pipe without a user buffer. kWsaEwouldblock can
// mean an empty socket or a full pipe; the code alone does not tell which.
int spliceIn(SocketHandle from, SplicePipe* p, int len) {
    return retried([&] {
        return ::splice(from, nullptr, p->wr, nullptr, size_t(len), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    });
}

int spliceOut(SplicePipe* p, SocketHandle to, int len) {
    return retried([&] {
        return ::splice(p->rd, nullptr, to, nullptr, size_t(len), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    });
}

void closeListening(SocketHandle h) {
    // close() alone does not wake threads blocked in accept() on Linux.
    ::shutdown(h, SHUT_RDWR);
    ::close(h);
}

int shutdownSending(SocketHandle h) { return ::shutdown(h, SHUT_WR) == 0 ? 0 : fail(); }

void resetConnection(SocketHandle h) {
    setLinger(h, 0);
    ::close(h);
}

void closeHandle(SocketHandle h) { ::close(h); }

// The ready arrays may be null. The result counts ready entries, so a handle listed for both
// reading and writing can count twice; 0 is a timeout, and SOCKET_ERROR leaves the arrays
// unwritten.
int waitReady(const SocketHandle* r, unsigned nr, const SocketHandle* w, unsigned nw,
              const SocketHandle* e, unsigned ne, long timeoutMs,
              bool* readyR, bool* readyW, bool* readyE) {
    // The relays wait on two handles: a small list on the stack serves them
    // (a thread per connection keeps its stack small), a long one the heap.
    const unsigned kMost = 3 * 64;
    // Entries past 192 are not polled and come back as not ready. With nr 2, nw 1 and ne 1, wanted
    // is 4 and still fits the stack array.
    unsigned wanted = nr + nw + ne < kMost ? nr + nw + ne : kMost;
    pollfd few[4];
    std::unique_ptr<pollfd[]> many;
    pollfd* fds = few;
    if (wanted > 4) {
        many.reset(new (std::nothrow) pollfd[wanted]);
        if (!many) {
            lastError = kWsaEnobufs;
            return SOCKET_ERROR;
        }
        fds = many.get();
    }
    unsigned total = 0;
    // The order read, write, except must match the loops that hand out the results, since k finds
    // an entry by position alone.
    for (unsigned i = 0; i < nr && total < wanted; ++i) fds[total++] = {r[i], POLLIN, 0};
    for (unsigned i = 0; i < nw && total < wanted; ++i) fds[total++] = {w[i], POLLOUT, 0};
    for (unsigned i = 0; i < ne && total < wanted; ++i) fds[total++] = {e[i], POLLPRI, 0};
    int res;
    if (timeoutMs < 0) {
        do {
            res = ::poll(fds, total, -1);
        } while (res < 0 && errno == EINTR);
    } else {
        long deadline = millisecondsNow() + timeoutMs;
        for (;;) {
            // Worked out again on each round, so signals cannot lengthen the wait. A deadline
            // already past polls with 0, one look without waiting.
            long left = deadline - millisecondsNow();
            res = ::poll(fds, total, int(left < 0 ? 0 : left));
            if (res >= 0 || errno != EINTR) break;
        }
    }
    if (res < 0) {
        fail();
        return SOCKET_ERROR;
    }
    // As select() reports them: a hang-up or error is "readable" (a read
    // will tell what happened), an invalid handle is ready in every set.
    const short bad = POLLERR | POLLHUP | POLLNVAL;
    int ready = 0;
    unsigned k = 0;
    for (unsigned i = 0; i < nr; ++i, ++k) {
        bool on = k < total && (fds[k].revents & (POLLIN | bad));
        if (readyR) readyR[i] = on;
        ready += on;
    }
    for (unsigned i = 0; i < nw; ++i, ++k) {
        bool on = k < total && (fds[k].revents & (POLLOUT | bad));
        if (readyW) readyW[i] = on;
        ready += on;
    }
    for (unsigned i = 0; i < ne; ++i, ++k) {
        // POLLERR and POLLHUP are left out here; they show up through the read and write sets
        // instead.
        bool on = k < total && (fds[k].revents & (POLLPRI | POLLNVAL));
        if (readyE) readyE[i] = on;
        ready += on;
    }
    return ready;
}

}  // namespace plat
