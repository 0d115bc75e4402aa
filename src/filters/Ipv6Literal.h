// A bracketed IPv6 literal ("[0:0::1]", as a URL or a rule writes an IPv6
// address) in the one form this program writes it (RFC 5952: "[::1]"), so
// that every way of writing an address meets the same rules: the proxy
// writes a request's host so before matching, and a rule's host is stored so.
#pragma once

#include <cstddef>

// Room for the longest such form and its terminator.
const size_t kIpv6LiteralSize = 48;

// The written form of `host` (its first `len` bytes) into `out`: true for
// a bracketed IPv6 address (no zone), false (and `out` untouched) for
// anything else.
bool canonicalIpv6Literal(const char* host, size_t len, char out[kIpv6LiteralSize]);
