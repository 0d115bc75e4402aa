// The few socket calls that differ between WinSock and BSD sockets.
// Everything above this seam speaks WinSock: handles, SOCKET_ERROR and the
// WSA error codes that the error page explains and the retry logic tests.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
typedef SOCKET SocketHandle;
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
typedef int SocketHandle;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
#ifndef SOCKET_ERROR
#define SOCKET_ERROR (-1)
#endif
#endif

namespace plat {

// One socket address, IPv4 or IPv6, with its port.
struct NetAddress {
    union {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    };
    int len;
};

// WinSock error codes (the values are the same on every platform here).
enum WsaError : int {
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEdestaddrreq = 10039,
    kWsaEmsgsize = 10040,
    kWsaEprototype = 10041,
    kWsaEnoprotoopt = 10042,
    kWsaEprotonosupport = 10043,
    kWsaEsocktnosupport = 10044,
    kWsaEopnotsupp = 10045,
    kWsaEpfnosupport = 10046,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEloop = 10062,
    kWsaEnametoolong = 10063,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// Starts / stops the sockets library (WSAStartup 1.1 / nothing on POSIX).
bool socketsStartup();
void socketsCleanup();

// The calling thread's last socket error, as a WinSock code.
int lastSocketError();
void setLastSocketError(int code);
// Maps a POSIX errno value to the WinSock code (identity on Windows).
int wsaFromErrno(int err);
// The system's own description of a WinSock code into `out` (cut to fit
// `size`); false where it has none (always on Linux, which has no texts
// for WinSock codes).
bool systemErrorText(unsigned long err, char* out, unsigned size);

// A TCP socket of the family AF_INET or AF_INET6.
SocketHandle openTcpSocket(int family);
// Binds and listens with the given queue length. Linux sets SO_REUSEADDR so a restart is not
// refused by old connections in TIME_WAIT; Windows sets SO_EXCLUSIVEADDRUSE so
// nobody can bind on top of us. An IPv6 socket takes IPv6 only. Returns 0 or a WinSock
// error code.
int bindAndListen(SocketHandle h, const NetAddress& a, int backlog);
// accept(); INVALID_SOCKET on failure (the error is in lastSocketError()).
SocketHandle acceptConnection(SocketHandle listening, NetAddress* peer);
int connectTo(SocketHandle h, const NetAddress& a);  // 0 or WinSock code
// A connect that does not wait: the handle stops waiting for good (calls on
// it return kWsaEwouldblock instead) and the connect is begun. 0 when it
// connected at once, kWsaEwouldblock while it goes on (the handle becomes
// writable, or exceptional on Windows, when it is decided), or the error.
int startConnect(SocketHandle h, const NetAddress& a);
// The outcome of a connect begun by startConnect once the handle is ready:
// 0 or the WinSock code of its failure.
int connectOutcome(SocketHandle h);
// Calls on `h` wait again (undoes startConnect's and setNoWait's mode).
bool setWaiting(SocketHandle h);
// One send / recv call; never raises SIGPIPE. Result as the WinSock calls.
// They wait for the transfer also after no-wait calls on the same handle
// (which on Windows leave the handle in its no-wait mode).
int sendOnce(SocketHandle h, const char* buf, int len);
int recvOnce(SocketHandle h, char* buf, int len);
// Looks at waiting input without consuming it and never waits: with
// nothing there, SOCKET_ERROR with kWsaEwouldblock.
int peekNoWait(SocketHandle h, char* buf, int len);
// As sendOnce / recvOnce, but SOCKET_ERROR with kWsaEwouldblock instead of
// waiting when nothing can be sent or nothing has arrived yet.
int sendNoWait(SocketHandle h, const char* buf, int len);
int recvNoWait(SocketHandle h, char* buf, int len);
int setOption(SocketHandle h, int level, int opt, const char* val, int len);
// TCP_NODELAY: every write goes out at once. 0 or SOCKET_ERROR.
int setNoDelay(SocketHandle h);
// SO_LINGER on, for `seconds`: a close waits that long for the data sent
// to leave. 0 or SOCKET_ERROR.
int setLinger(SocketHandle h, int seconds);
// Whether a connection accept() takes starts with the options set on its
// listening socket (TCP_NODELAY, SO_LINGER), so they need not be set again
// on each one.
bool acceptedKeepOptions();
// Whether a connection's linger time is set just before its close
// (lingerWhileQueued) rather than with its other options when it is taken.
bool lingerSetAtClose();
// Before the close of a connection whose answer must reach its peer: where
// lingerSetAtClose(), sets the linger time (`seconds`) only while bytes are
// still queued towards the peer. A connection whose bytes have all been
// acknowledged then closes without waiting for the acknowledgement of its
// end as well, which would put the thread to sleep for nothing.
void lingerWhileQueued(SocketHandle h, int seconds);
// A listening socket whose accept() takes a connection only once its first
// bytes have arrived (Linux: TCP_DEFER_ACCEPT, for about a second; after
// that a connection is taken all the same). The thread that takes it then
// finds the request there instead of waiting for it. Nothing elsewhere.
void acceptWithData(SocketHandle listening);

// Moving bytes between two connections inside the system, without copying
// them through the process (Linux: a pipe filled and emptied with splice).
// It holds at most one chunk on its way. Where there is none (Windows),
// openSplicePipe returns false and the relay copies through its buffer.
struct SplicePipe {
    int rd = -1;
    int wr = -1;
};
bool openSplicePipe(SplicePipe* p);
void closeSplicePipe(SplicePipe* p);
// From now on calls on `h` never wait: SOCKET_ERROR with kWsaEwouldblock
// instead (the handle is closed afterwards without being made to wait
// again).
bool setNoWait(SocketHandle h);
// Up to `len` bytes from `from` into the pipe: a count, 0 at the end of the
// stream, SOCKET_ERROR (kWsaEwouldblock when nothing has arrived and `from`
// does not wait).
int spliceIn(SocketHandle from, SplicePipe* p, int len);
// Up to `len` bytes held in the pipe out to `to`: a count or SOCKET_ERROR;
// waits for room only when `to` waits.
int spliceOut(SplicePipe* p, SocketHandle to, int len);
// Closes a listening socket so that every thread blocked in accept() on it
// wakes up with an error.
void closeListening(SocketHandle h);
// Sends our end of stream (FIN); the peer may go on sending. 0 or the
// WinSock code.
int shutdownSending(SocketHandle h);
// Ends a connection with a reset (linger on with no time, then close): the
// peer's next read fails instead of finding a clean end of stream, and
// what is still queued either way is dropped.
void resetConnection(SocketHandle h);
void closeHandle(SocketHandle h);

// Readiness wait over up to three lists of handles (select semantics: a
// hang-up, an error or an invalid handle counts as ready). timeoutMs < 0
// waits without limit. On return readyR/W/E (if given) hold per handle
// whether it is ready. Returns the number of ready handles, 0 on time-out,
// SOCKET_ERROR on failure.
int waitReady(const SocketHandle* r, unsigned nr, const SocketHandle* w, unsigned nw,
              const SocketHandle* e, unsigned ne, long timeoutMs,
              bool* readyR, bool* readyW, bool* readyE);

// The addresses of `name` with `port`, IPv6 and IPv4 in the order the
// system gives them, at most `most` into `out`: the dotted IPv4 forms
// first (as inet_addr reads them), then a thread-safe lookup (a literal
// IPv6 address without brackets is its own answer). The count, or 0 with
// the WinSock code in lastSocketError() (11001..11004).
unsigned resolveAddresses(const char* name, unsigned short port, NetAddress* out, unsigned most);

// An address in its numeric text form (IPv6 without brackets); false when
// it has none.
bool numericAddressText(const NetAddress& a, char* out, unsigned size);

// The local host name; false when it cannot be had.
bool localHostName(char* buf, int size);

}  // namespace plat
