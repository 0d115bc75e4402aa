#include "net/sock.h"

#include <cstring>

std::atomic<int32_t> recvCount{0};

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

Socket::~Socket() { disconnect(); }

void Socket::disconnect() {
    if (s != INVALID_SOCKET) {
        if (type == LISTENING)
            plat::closeListening(s);
        else if (type == CONNECTED)
            plat::closeConnection(s, peerFin_ || (inputDone_ && nothingMoreCame(s)));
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

int Socket::openFor(unsigned short port, unsigned long addr) {
    disconnect();
    s = plat::openTcpSocket();
    if (s == INVALID_SOCKET) return plat::lastSocketError();
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = static_cast<uint32_t>(addr);
    return 0;
}

int Socket::listen(unsigned short port, unsigned long addr) {
    if (int err = openFor(port, addr)) return err;
    // A page load opens dozens of connections at once; with a short queue
    // the system drops the ones that find it full and the browser retries
    // them a second later. (The system caps the value at its own limit.)
    const int kBacklog = 1024;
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
    sockaddr_in peer;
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
    if (int err = openFor(port, addr)) return err;
    int err = plat::connectTo(s, sa);
    if (err) return err;
    type = CONNECTED;
    return 0;
}

int Socket::setopt(int level, int opt, const char* val, int len) {
    return plat::setOption(s, level, opt, val, len);
}

int Socket::setNoDelay() { return plat::setNoDelay(s); }

int Socket::setLinger(int seconds) { return plat::setLinger(s, seconds); }

int Socket::afterRecv(int n) {
    if (n == 0) {
        closed_ = true;
        peerFin_ = true;
    }
    return n;
}

bool Socket::resumeSending() {
    if (!peerEnded()) return false;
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

bool Socket::wouldBlock() { return plat::lastSocketError() == plat::kWsaEwouldblock; }

int Socket::spliceIn(plat::SplicePipe& p, int len) {
    return open() ? afterRecv(plat::spliceIn(s, &p, len)) : 0;
}

int Socket::spliceOut(plat::SplicePipe& p, int len) {
    return open() ? afterSend(plat::spliceOut(&p, s, len)) : 0;
}

bool Socket::setNoWait() { return open() && plat::setNoWait(s); }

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
    return plat::peekOnce(s, buf, len);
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
    if (t) timeoutMs = long(t->tv_sec) * 1000 + long(t->tv_usec) / 1000;
    bool readyR[SockSet::kCapacity], readyW[SockSet::kCapacity], readyE[SockSet::kCapacity];
    int res = plat::waitReady(r ? r->fds.fd_array : nullptr, r ? r->fds.fd_count : 0,
                              w ? w->fds.fd_array : nullptr, w ? w->fds.fd_count : 0,
                              e ? e->fds.fd_array : nullptr, e ? e->fds.fd_count : 0, timeoutMs,
                              readyR, readyW, readyE);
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
