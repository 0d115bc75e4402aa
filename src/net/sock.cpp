#include "net/sock.h"

#include <cstring>

#include "net/AddressList.h"
#include "platform/Threads.h"

// Fed by afterSend() alone, so bytes moved by send() are not in it. The total wraps round at the
// 32-bit limit.
std::atomic<int32_t> recvCount{0};

namespace {

// Closing a connection whose peer may still be sending: unread input would
// turn the close into a reset, which destroys the last data we sent before
// the peer has read it. An answer given before the whole request arrived
// (an error page while a client still sends a large body) must reach a
// client that reads only once it has sent everything, so what the peer
// sends is read and dropped until it closes. Bounded: a peer quiet for
// kDrainQuietMs, or still sending after kDrainMs or kDrainBytes, is let go.
const uint32_t kDrainQuietMs = 500;
const uint32_t kDrainMs = 10000;
const uint32_t kDrainBytes = 16 * 1024 * 1024;

void drainAndClose(SocketHandle h) {
    plat::shutdownSending(h);
    char sink[16384];
    const uint32_t start = plat::tickCount();
    uint32_t dropped = 0;
    while (dropped < kDrainBytes) {
        uint32_t spent = plat::tickCount() - start;
        if (spent >= kDrainMs) break;
        uint32_t wait = kDrainMs - spent < kDrainQuietMs ? kDrainMs - spent : kDrainQuietMs;
        bool ready = false;
        if (plat::waitReady(&h, 1, nullptr, 0, nullptr, 0, long(wait), &ready, nullptr, nullptr) <= 0 ||
            !ready)
            break;
        int n = plat::recvNoWait(h, sink, sizeof sink);
        if (n <= 0) break;  // the peer's close, an error (or a readiness that was none)
        dropped += uint32_t(n);
    }
    plat::closeHandle(h);
}

}  // namespace

std::atomic<int32_t> WinSock::count{0};
std::atomic<bool> WinSock::started{false};

WinSock::WinSock() : ok(true) {
    if (count.fetch_add(1) == 0) {
        // The 0 -> 1 transition starts the library. The listening socket is
        // made before any thread exists, so this happens once per run.
        ok = plat::socketsStartup();
        started = ok;
    } else {
        ok = started.load();
    }
}

WinSock::~WinSock() {
    if (count.fetch_sub(1) == 1) {
        plat::socketsCleanup();
        started = false;
    }
}

// ---- Socket -------------------------------------------------------------

namespace {
// After the whole request: no input waits (one look, no wait), or the peer
// has closed or reset. Its last error is left as it was.
bool nothingMoreCame(SocketHandle h) {
    int before = plat::lastSocketError();
    char probe;
    int n = plat::recvNoWait(h, &probe, 1);
    bool quiet = n <= 0;  // nothing waits (would block), an end or a reset
    plat::setLastSocketError(before);
    return quiet;
}
}  // namespace

Socket::Socket()
    : s(INVALID_SOCKET), type(DISCONNECTED), closed_(false), peerFin_(false), failed_(false),
      inputDone_(false) {
    memset(&sa, 0, sizeof sa);
}

// Runs before ~WinSock, so the handle is closed while this object still holds its library
// reference.
Socket::~Socket() { disconnect(); }

void Socket::disconnect() {
    if (s != INVALID_SOCKET) {
        if (type == LISTENING)
            plat::closeListening(s);
        else if (type == CONNECTED)
            (peerFin_ || (inputDone_ && nothingMoreCame(s))) ? plat::closeHandle(s) : drainAndClose(s);
        else
            plat::closeHandle(s);
    }
    s = INVALID_SOCKET;
    type = DISCONNECTED;
    closed_ = false;
    peerFin_ = false;
    failed_ = false;
    inputDone_ = false;
}

void Socket::resetConnection() {
    if (s != INVALID_SOCKET && type == CONNECTED) {
        plat::resetConnection(s);
        s = INVALID_SOCKET;
    }
    disconnect();
}

void Socket::adopt(Socket& other) {
    disconnect();
    s = other.s;
    type = other.type;
    sa = other.sa;
    closed_ = other.closed_;
    peerFin_ = other.peerFin_;
    failed_ = other.failed_;
    inputDone_ = other.inputDone_;
    other.s = INVALID_SOCKET;
    other.type = DISCONNECTED;
    other.closed_ = false;
    other.peerFin_ = false;
    other.failed_ = false;
    other.inputDone_ = false;
}

int Socket::openFor(const plat::NetAddress& a) {
    disconnect();
    s = plat::openTcpSocket(a.any.sa_family);
    if (s == INVALID_SOCKET) return plat::lastSocketError();
    sa = a;
    return 0;
}

int Socket::listen(unsigned short port, unsigned long addr) {
    return listen(ipv4Address(uint32_t(addr), port));
}

int Socket::listen(const plat::NetAddress& a) {
    if (int err = openFor(a)) return err;
    // A page load opens dozens of connections at once; with a short queue
    // the system drops the ones that find it full and the browser retries
    // them a second later; a moment in which no thread takes connections
    // (the machine busy with other work) fills it too: at 15,000 new
    // connections a second, 1,024 last 70 ms. (The system caps the value
    // at its own limit: net.core.somaxconn, 4,096 on current Linux.)
    const int kBacklog = 4096;
    int err = plat::bindAndListen(s, sa, kBacklog);
    if (err) return err;
    type = LISTENING;
    return 0;
}

int Socket::connect(const Socket& ls) {
    disconnect();
    if (ls.s == INVALID_SOCKET || ls.type != LISTENING) return -1;
    return accept(ls.s);
}

int Socket::accept(SocketHandle listening) {
    disconnect();
    plat::NetAddress peer;
    memset(&peer, 0, sizeof peer);
    SocketHandle h = plat::acceptConnection(listening, &peer);
    if (h == INVALID_SOCKET) {
        int err = plat::lastSocketError();
        return err ? err : -1;
    }
    sa = peer;
    s = h;
    type = CONNECTED;
    return 0;
}

int Socket::connect(unsigned short port, unsigned long addr) {
    return connect(ipv4Address(uint32_t(addr), port));
}

int Socket::connect(const plat::NetAddress& a) {
    if (int err = openFor(a)) return err;
    int err = plat::connectTo(s, sa);
    if (err) return err;
    type = CONNECTED;
    return 0;
}

int Socket::startConnect(const plat::NetAddress& a) {
    if (int err = openFor(a)) return err;
    int rc = plat::startConnect(s, sa);
    if (rc == plat::kWsaEwouldblock) return rc;
    return rc == 0 ? finishConnect() : (disconnect(), rc);
}

int Socket::finishConnect() {
    int err = plat::connectOutcome(s);
    if (err == 0 && !plat::setWaiting(s)) err = plat::lastSocketError();
    if (err) {
        disconnect();
        return err;
    }
    type = CONNECTED;
    return 0;
}

int Socket::setopt(int level, int opt, const char* val, int len) {
    return plat::setOption(s, level, opt, val, len);
}

int Socket::setNoDelay() { return plat::setNoDelay(s); }

int Socket::setLinger(int seconds) { return plat::setLinger(s, seconds); }

// Only 0 changes the state. SOCKET_ERROR leaves the socket open, since from a no-wait call it may
// just mean that nothing has arrived.
int Socket::afterRecv(int n) {
    if (n == 0) {
        closed_ = true;
        peerFin_ = true;
    }
    return n;
}

bool Socket::resumeSending() {
    if (!peerEnded()) return false;
    // peerFin_ stays set, so peerEnded() still holds and disconnect() still tells the platform
    // that the peer has finished.
    closed_ = false;
    return true;
}

int Socket::afterSend(int n) {
    if (n == 0) closed_ = failed_ = true;
    if (n > 0) recvCount.fetch_add(n, std::memory_order_relaxed);
    return n;
}

int Socket::recvRaw(char* buf, int len) {
    return open() ? afterRecv(plat::recvOnce(s, buf, len)) : 0;
}

int Socket::sendRaw(const char* buf, int len) {
    return open() ? afterSend(plat::sendOnce(s, buf, len)) : 0;
}

int Socket::sendRaw(const char* text) { return sendRaw(text, int(strlen(text))); }

int Socket::recvNoWait(char* buf, int len) {
    return open() ? afterRecv(plat::recvNoWait(s, buf, len)) : 0;
}

int Socket::sendNoWait(const char* buf, int len) {
    return open() ? afterSend(plat::sendNoWait(s, buf, len)) : 0;
}

// Reads the thread's last error, so ask right after the failed call, before another socket call
// can replace it.
bool Socket::wouldBlock() { return plat::lastSocketError() == plat::kWsaEwouldblock; }

int Socket::spliceIn(plat::SplicePipe& p, int len) {
    return open() ? afterRecv(plat::spliceIn(s, &p, len)) : 0;
}

int Socket::spliceOut(plat::SplicePipe& p, int len) {
    return open() ? afterSend(plat::spliceOut(&p, s, len)) : 0;
}

bool Socket::setNoWait() { return open() && plat::setNoWait(s); }

// Fills the whole length unless the stream ends or fails: asked for 10 bytes, with 4 arriving
// before the end, it returns 4 and closed() is true. Unlike in recvRaw(), an error closes the
// socket too.
int Socket::recv(char* buf, int len) {
    if (!open()) return 0;
    int done = 0;
    while (done < len) {
        int n = plat::recvOnce(s, buf + done, len - done);
        if (n == 0 || n == SOCKET_ERROR) {
            if (n == 0)
                peerFin_ = true;
            else
                failed_ = true;
            closed_ = true;
            return done;
        }
        done += n;
    }
    return len;
}

int Socket::send(const char* buf, int len) {
    if (!open()) return 0;
    int done = 0;
    while (done < len) {
        int n = plat::sendOnce(s, buf + done, len - done);
        if (n == 0 || n == SOCKET_ERROR) {
            closed_ = failed_ = true;
            return done;
        }
        done += n;
    }
    return len;
}

int Socket::send(const char* text) { return send(text, int(strlen(text))); }

int Socket::peek(char* buf, int len) {
    if (!open()) return 0;
    return plat::peekNoWait(s, buf, len);
}

// ---- SockSet ------------------------------------------------------------

void SockSet::add(const Socket& s) {
    if (fds.fd_count < kCapacity) fds.fd_array[fds.fd_count++] = s.handle();
}

void SockSet::del(const Socket& s) {
    for (unsigned i = 0; i < fds.fd_count; ++i) {
        if (fds.fd_array[i] == s.handle()) {
            for (unsigned j = i + 1; j < fds.fd_count; ++j) fds.fd_array[j - 1] = fds.fd_array[j];
            --fds.fd_count;
            return;
        }
    }
}

bool SockSet::contains(const Socket& s) const {
    for (unsigned i = 0; i < fds.fd_count; ++i)
        if (fds.fd_array[i] == s.handle()) return true;
    return false;
}

// ---- Select -------------------------------------------------------------

namespace {
// Packs in place: kept never passes i, so no handle is overwritten before it is read. Handles a,
// b, c with flags true, false, true become a, c.
void keepReady(SockSet* set, const bool* ready) {
    if (!set) return;
    unsigned kept = 0;
    for (unsigned i = 0; i < set->fds.fd_count; ++i)
        if (ready[i]) set->fds.fd_array[kept++] = set->fds.fd_array[i];
    set->fds.fd_count = kept;
}
}  // namespace

int Select::wait(const timeval* t, bool setres) {
    long timeoutMs = -1;
    // 1 s and 500000 us give 1500; parts of a millisecond are dropped, so 999 us alone gives 0.
    if (t) timeoutMs = long(t->tv_sec) * 1000 + long(t->tv_usec) / 1000;
    bool readyR[SockSet::kCapacity], readyW[SockSet::kCapacity], readyE[SockSet::kCapacity];
    int res = plat::waitReady(r ? r->fds.fd_array : nullptr, r ? r->fds.fd_count : 0,
                              w ? w->fds.fd_array : nullptr, w ? w->fds.fd_count : 0,
                              e ? e->fds.fd_array : nullptr, e ? e->fds.fd_count : 0, timeoutMs,
                              readyR, readyW, readyE);
    // After an error the flags may not be filled in, so the sets stay untouched. After a time-out
    // no handle is ready, and the sets end up empty.
    if (setres && res != SOCKET_ERROR) {
        keepReady(r, readyR);
        keepReady(w, readyW);
        keepReady(e, readyE);
    }
    return res;
}

int Select::wait(long sec, long usec, bool setres) {
    timeval t;
    t.tv_sec = sec;
    t.tv_usec = usec;
    return wait(&t, setres);
}
