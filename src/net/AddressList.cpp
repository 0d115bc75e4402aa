/*
 * Resolves a host into a fixed-size list of socket addresses, reorders such a list, and builds or
 * inspects single addresses. resolveAddresses fills the list and interleaveFamilies can then
 * rearrange it in place. Ports are converted to network order when stored and back when read.
 */
#include "net/AddressList.h"

#include <cstring>

bool resolveAddresses(const char* host, unsigned short port, AddressList* out) {
    out->count = 0;
    size_t len = strlen(host);
    // A bracketed IPv6 literal is looked up without its brackets; anything
    // else with a bracket is no host at all.
    char bare[64];
    if (len >= 2 && host[0] == '[' && host[len - 1] == ']' && len - 2 < sizeof bare) {
        memcpy(bare, host + 1, len - 2);
        bare[len - 2] = 0;
        // Brackets are for IPv6 only: "[localhost]" has no colon, so it becomes the empty host
        // refused below.
        if (!strchr(bare, ':')) bare[0] = 0;
        host = bare;
    } else if (strchr(host, '[') || strchr(host, ']')) {
        host = "";
    }
    if (!host[0]) {
        plat::setLastSocketError(plat::kWsaHostNotFound);
        return false;
    }
    out->count = plat::resolveAddresses(host, port, out->at, AddressList::kMost);
    return out->count > 0;
}

void interleaveFamilies(AddressList* list) {
    // Two addresses either alternate already or share a family.
    if (list->count < 3) return;
    const int first = list->at[0].any.sa_family;
    plat::NetAddress same[AddressList::kMost], other[AddressList::kMost];
    unsigned ns = 0, no = 0;
    for (unsigned i = 0; i < list->count; ++i) {
        if (list->at[i].any.sa_family == first)
            same[ns++] = list->at[i];
        else
            other[no++] = list->at[i];
    }
    unsigned k = 0, a = 0, b = 0;
    // Once one family runs out, the rest of the other follows: families 6, 6, 6, 4 become 6, 4, 6,
    // 6.
    while (a < ns || b < no) {
        if (a < ns) list->at[k++] = same[a++];
        if (b < no) list->at[k++] = other[b++];
    }
}

plat::NetAddress ipv4Address(uint32_t addr, unsigned short port) {
    plat::NetAddress a;
    // Clears the fields not set below, including the IPv4 structure's padding.
    memset(&a, 0, sizeof a);
    a.v4.sin_family = AF_INET;
    a.v4.sin_port = htons(port);
    a.v4.sin_addr.s_addr = addr;
    a.len = sizeof a.v4;
    return a;
}

plat::NetAddress ipv6Loopback(unsigned short port) {
    plat::NetAddress a;
    memset(&a, 0, sizeof a);
    a.v6.sin6_family = AF_INET6;
    a.v6.sin6_port = htons(port);
    a.v6.sin6_addr.s6_addr[15] = 1;
    a.len = sizeof a.v6;
    return a;
}

unsigned short addressPort(const plat::NetAddress& a) {
    return ntohs(a.any.sa_family == AF_INET6 ? a.v6.sin6_port : a.v4.sin_port);
}

bool isLocalAddress(const plat::NetAddress& a) {
    if (a.any.sa_family == AF_INET) {
        uint32_t host = ntohl(a.v4.sin_addr.s_addr);
        return (host >> 24) == 127 || host == 0;
    }
    if (a.any.sa_family != AF_INET6) return false;
    const unsigned char* b = a.v6.sin6_addr.s6_addr;
    static const unsigned char zero[10] = {0};
    // ::, ::1 and the IPv4-mapped form all begin with ten zero bytes.
    if (memcmp(b, zero, 10) != 0) return false;
    if (b[10] == 0xff && b[11] == 0xff) return b[12] == 127 || (!b[12] && !b[13] && !b[14] && !b[15]);
    if (b[10] || b[11] || b[12] || b[13] || b[14]) return false;
    return b[15] <= 1;  // :: or ::1
}
