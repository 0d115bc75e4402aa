// The addresses a host name or literal stands for, in the order they are
// to be tried, and what is known of an address without asking anyone.
#pragma once

#include "platform/Sockets.h"

struct AddressList {
    // More addresses than this are never tried for one connection: each
    // attempt after the first waits its turn, so the last of a long list
    // would start seconds late anyway.
    enum { kMost = 16 };
    plat::NetAddress at[kMost];
    unsigned count = 0;
};

// The addresses of `host` (a name, a dotted IPv4 address, or an IPv6
// address with or without its brackets, "[::1]" as a URL writes it) with
// `port`, both families, in the order the resolver gives. False with the
// WinSock code in lastSocketError(): an empty host is "host not found"
// without asking the resolver.
bool resolveAddresses(const char* host, unsigned short port, AddressList* out);

// Reorders the list so that the families alternate, starting with the
// family of the first address and keeping the order within each family:
// when one family does not answer, the other one's first address is next.
void interleaveFamilies(AddressList* list);

// An IPv4 address (network order) with `port`.
plat::NetAddress ipv4Address(uint32_t addr, unsigned short port);
// ::1 with `port`.
plat::NetAddress ipv6Loopback(unsigned short port);

// The port of an address (host order).
unsigned short addressPort(const plat::NetAddress& a);

// An address of this machine that a browser's request could name for a
// local server: 127.0.0.0/8, ::1, the unspecified 0.0.0.0 and :: (which
// reach this machine) and IPv4-mapped forms of those.
bool isLocalAddress(const plat::NetAddress& a);
