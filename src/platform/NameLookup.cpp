// Name and address look-ups, written once for both socket libraries: only
// the dotted-address parse and the error codes differ between them.
#include "platform/Sockets.h"

#include <cstring>

#ifndef _WIN32
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <unistd.h>
#endif

namespace plat {

namespace {

// The dotted IPv4 forms inet_addr accepts ("1.2.3.4", "0x7f.1", "2130706433").
bool dottedAddress(const char* name, in_addr* out) {
#ifdef _WIN32
    unsigned long dotted = inet_addr(name);
    if (dotted == INADDR_NONE && strcmp(name, "255.255.255.255") != 0) return false;
    out->s_addr = dotted;
    return true;
#else
    return inet_aton(name, out) != 0;
#endif
}

// The WinSock code for a failed getaddrinfo (0: it found names, but none
// of a usable family).
int lookupError(int rc) {
#ifdef _WIN32
    // getaddrinfo reports WinSock codes (WSAHOST_NOT_FOUND and so on).
    return rc ? rc : WSANO_DATA;
#else
    switch (rc) {
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
    case EAI_ADDRFAMILY: return kWsaNoData;
    case EAI_SYSTEM: return wsaFromErrno(errno);
    case 0: return kWsaNoData;
    default: return kWsaHostNotFound;  // EAI_NONAME and the rest
    }
#endif
}

}  // namespace

unsigned resolveAddresses(const char* name, unsigned short port, NetAddress* out, unsigned most) {
    if (most == 0) return 0;
    in_addr dotted;
    if (dottedAddress(name, &dotted)) {
        memset(out, 0, sizeof *out);
        out->v4.sin_family = AF_INET;
        out->v4.sin_port = htons(port);
        out->v4.sin_addr = dotted;
        out->len = sizeof out->v4;
        return 1;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &found);
    unsigned n = 0;
    for (addrinfo* ai = rc == 0 ? found : nullptr; ai && n < most; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof out[n].v6)
            continue;
        memset(&out[n], 0, sizeof out[n]);
        memcpy(&out[n].any, ai->ai_addr, ai->ai_addrlen);
        out[n].len = int(ai->ai_addrlen);
        if (ai->ai_family == AF_INET)
            out[n].v4.sin_port = htons(port);
        else
            out[n].v6.sin6_port = htons(port);
        ++n;
    }
    if (found) freeaddrinfo(found);
    if (n > 0) return n;
    setLastSocketError(lookupError(rc));
    return 0;
}

bool numericAddressText(const NetAddress& a, char* out, unsigned size) {
    return getnameinfo(&a.any, socklen_t(a.len), out, socklen_t(size), nullptr, 0, NI_NUMERICHOST) == 0;
}

bool localHostName(char* buf, int size) {
    if (gethostname(buf, size) != 0) return false;
    buf[size - 1] = 0;
    return true;
}

}  // namespace plat
