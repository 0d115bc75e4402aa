/*
 * Helpers that open loopback listeners on system-chosen ports, build connected socket pairs, and
 * half-close or drain a connection.
 */
#include "support/Loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace testnet {

unsigned short localPort(const Socket& s) {
    sockaddr_in sa;
#ifdef _WIN32
    int len = sizeof sa;
#else
    socklen_t len = sizeof sa;
#endif
    if (getsockname(s.handle(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool listenAnywhere(Socket& ls, unsigned short* port) {
    // Port 0 lets the system pick a free port, which localPort then looks up.
    if (ls.listen(0, kLoopback) != 0) return false;
    *port = localPort(ls);
    return *port != 0;
}

bool connectedPair(Socket& a, Socket& b) {
    Socket ls;
    unsigned short port;
    if (!listenAnywhere(ls, &port)) return false;
    // The connection waits in the listen backlog, so one thread can connect b first and then
    // accept into a.
    if (b.connect(port, kLoopback) != 0) return false;
    return a.connect(ls) == 0;
}

bool shutSending(Socket& s) {
#ifdef _WIN32
    return shutdown(s.handle(), SD_SEND) == 0;
#else
    return shutdown(s.handle(), SHUT_WR) == 0;
#endif
}

std::string readAll(Socket& s, size_t limit) {
    std::string out;
    char buf[16384];
    // The limit is checked only between reads: with a limit of 1 the result can still hold 16384
    // bytes.
    while (out.size() < limit) {
        int n = s.recvRaw(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

unsigned short unusedPort() {
    Socket ls;
    unsigned short port = 0;
    listenAnywhere(ls, &port);
    return port;  // closed again when ls goes
}

}  // namespace testnet
