#include "proxy/Upstream.h"

#include "net/ConnectRace.h"
#include "net/SocketLine.h"
#include "net/sock.h"
#include "proxy/Listener.h"

bool isOwnAddress(const plat::NetAddress& a) {
    unsigned short own = listeningPort();
    return own != 0 && addressPort(a) == own && isLocalAddress(a);
}

bool isOwnAddress(const AddressList& list) {
    for (unsigned i = 0; i < list.count; ++i)
        if (isOwnAddress(list.at[i])) return true;
    return false;
}

bool resolveServer(const char* name, unsigned short port, AddressList* out) {
    if (!resolveAddresses(name, port, out)) return false;
    interleaveFamilies(out);
    return true;
}

bool browserHasClosed(Socket& s1) {
    SockSet set1;
    set1.add(s1);
    if (Select(&set1, nullptr, nullptr).wait(0, 0, false) <= 0) return false;
    // Readiness alone can be wrong (Wine reports it for sockets with
    // nothing to read): only an end of stream or an error is a farewell.
    char probe;
    int n = s1.peek(&probe, 1);
    return n == 0 || (n == SOCKET_ERROR && !Socket::wouldBlock());
}

ConnectOutcome connectServer(Socket& s1, Socket& s2, const AddressList& list, bool retryTimeouts,
                             int* err) {
    for (;;) {
        int rc = connectFirst(s2, list);
        if (rc == 0) return ConnectOutcome::connected;
        // Each attempt takes the system's connect time-out, so retrying at
        // once is no busy loop; the browser giving up ends it.
        if (rc == plat::kWsaEtimedout && retryTimeouts) {
            if (browserHasClosed(s1)) return ConnectOutcome::browserGone;
            continue;
        }
        *err = rc;
        return ConnectOutcome::failed;
    }
}

bool forwardBody(Socket& s1, Socket& s2, SocketLine& line, uint64_t length, char* buf,
                 size_t size) {
    // With length 100 and 30 bytes buffered, 30 go first and 70 are read from the socket.
    uint64_t buffered = line.restlen();
    if (length <= buffered) {
        s2.send(line.restbuf(), int(length));
        line.eat(unsigned(length));
        return true;
    }
    s2.send(line.restbuf(), int(buffered));
    line.eat(unsigned(buffered));
    uint64_t remaining = length - buffered;
    while (remaining > 0) {
        // Capped so that no read goes past the body's end.
        size_t ask = remaining < size ? size_t(remaining) : size;
        int n = s1.recvRaw(buf, int(ask));
        if (n == 0 || n == SOCKET_ERROR) return false;
        s2.send(buf, n);
        remaining -= uint64_t(n);
    }
    return true;
}
