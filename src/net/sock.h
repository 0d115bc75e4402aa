// Thin classes over the sockets library: the reference-counted library
// guard, one TCP socket, a set of sockets and a readiness wait. Sockets are
// TCP over IPv4 or IPv6 and wait in their calls, except where a call says
// it does not (the no-wait transfers, a connect begun without waiting).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Sockets.h"

// Running total of the bytes written by sendRaw on any socket; read by the
// throughput meter once a second.
extern std::atomic<int32_t> recvCount;

// Holds one reference on the sockets library; the first starts it, the last
// stops it.
class WinSock {
public:
    WinSock();
    ~WinSock();
    WinSock(const WinSock&) : WinSock() {}
    WinSock& operator=(const WinSock&) { return *this; }
    // Whether the library was usable when this object was made.
    explicit operator bool() const { return ok; }
    static int32_t references() { return count.load(); }

private:
    static std::atomic<int32_t> count;
    static std::atomic<bool> started;
    bool ok;
};

class Socket : public WinSock {
public:
    enum Type : uint8_t { DISCONNECTED = 0, CONNECTED = 1, LISTENING = 2 };

    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void disconnect();
    // Ends the connection with a reset instead of a clean close, so the
    // peer cannot take what it received for the whole of it (a relay whose
    // other side failed half-way says so this way). The socket is then
    // disconnected.
    void resetConnection();
    int listen(unsigned short port, unsigned long addr);
    int listen(const plat::NetAddress& a);
    // Accepts the next connection of the listening socket `ls`: 0, -1 when
    // `ls` is not listening, or the platform error code.
    int connect(const Socket& ls);
    // Accepts the next connection of the listening handle `listening`
    // (what connect(ls) does with ls's handle); 0 or the error code.
    int accept(SocketHandle listening);
    // Outgoing connection to addr:port (addr in network order).
    int connect(unsigned short port, unsigned long addr);
    int connect(const plat::NetAddress& a);
    // A connect to `a` that does not wait: 0 (connected), kWsaEwouldblock
    // (going on: finishConnect once the handle is ready) or the error, the
    // socket then being empty.
    int startConnect(const plat::NetAddress& a);
    // The outcome of the connect begun: 0, the socket connected and waiting
    // in its calls again, or the error, the socket then being empty.
    int finishConnect();
    bool open() const { return type == CONNECTED && !closed_; }
    bool closed() const { return closed_; }
    // The peer's end of stream has been read and no transfer has failed:
    // the peer shut its sending side, and may still read (only a send can
    // tell whether it has gone altogether).
    bool peerEnded() const { return type == CONNECTED && peerFin_ && !failed_; }
    // Lets sends go on to a peer that has ended (peerEnded()), so a
    // browser that shut only its sending side can still be answered; a
    // later read finds the end of stream again. False, changing nothing,
    // for a socket that is not in that state.
    bool resumeSending();
    // Everything the peer was to send has been read (a whole request and
    // its body): unless more has come all the same, the close then needs
    // neither a shutdown first nor a drain of the input after it.
    void inputComplete() { inputDone_ = true; }
    int setopt(int level, int opt, const char* val, int len);
    // TCP_NODELAY; 0 or SOCKET_ERROR.
    int setNoDelay();
    // SO_LINGER on, for `seconds`; 0 or SOCKET_ERROR.
    int setLinger(int seconds);

    int recvRaw(char* buf, int len);
    int sendRaw(const char* buf, int len);
    int sendRaw(const char* text);
    // As recvRaw / sendRaw (sendRaw's bytes are counted the same way), but
    // SOCKET_ERROR with wouldBlock() true instead of waiting.
    int recvNoWait(char* buf, int len);
    int sendNoWait(const char* buf, int len);
    // The last no-wait call found nothing to do now (this thread).
    static bool wouldBlock();
    // The same through a pipe inside the system instead of a buffer
    // (plat::openSplicePipe): into the pipe from this socket, out of it to
    // this socket (counted as sendRaw counts). They wait as the socket does;
    // setNoWait makes every later call on it return instead of waiting.
    int spliceIn(plat::SplicePipe& p, int len);
    int spliceOut(plat::SplicePipe& p, int len);
    bool setNoWait();
    int recv(char* buf, int len);
    int send(const char* buf, int len);
    int send(const char* text);
    // Looks at waiting input without consuming it (one call, which never
    // waits); the result as recvNoWait's, but end of stream does not mark
    // the socket closed.
    int peek(char* buf, int len);

    // Takes over the handle and state of `other`, which is left empty.
    void adopt(Socket& other);

    SocketHandle handle() const { return s; }
    Type state() const { return type; }
    const plat::NetAddress& address() const { return sa; }

private:
    // The state a transfer leaves: end of stream read closes the socket, a
    // send that moved nothing marks it closed and failed, sent bytes are
    // counted.
    int afterRecv(int n);
    int afterSend(int n);
    // A fresh socket for `a` (sa filled in); 0 or the error.
    int openFor(const plat::NetAddress& a);

    SocketHandle s;
    Type type;
    plat::NetAddress sa;
    bool closed_;
    // Set when the peer's end of stream has been read, so closing needs no
    // drain of unread input.
    bool peerFin_;
    // Set when a transfer closed the socket by failing (a send that moved
    // nothing, a complete transfer cut by an error): nothing more goes.
    bool failed_;
    // Set by inputComplete.
    bool inputDone_;
};

// Up to 64 sockets, as the WinSock descriptor set holds them.
class SockSet : public WinSock {
public:
    enum { kCapacity = 64 };
    struct Fds {
        unsigned fd_count;
        SocketHandle fd_array[kCapacity];
    };

    SockSet() { fds.fd_count = 0; }
    void zero() { fds.fd_count = 0; }
    void add(const Socket& s);
    void del(const Socket& s);
    bool contains(const Socket& s) const;
    unsigned size() const { return fds.fd_count; }

    Fds fds;
};

// One readiness wait over up to three sets (readable, writable, exceptional).
class Select : public WinSock {
public:
    Select(SockSet* r, SockSet* w, SockSet* e) : r(r), w(w), e(e) {}
    // setres true leaves only the ready handles in the sets; false leaves
    // the sets as they were, so they can be waited on again.
    int wait(const timeval* t, bool setres);
    int wait(bool setres) { return wait(nullptr, setres); }
    int wait(long sec, long usec, bool setres);

private:
    SockSet* r;
    SockSet* w;
    SockSet* e;
};
