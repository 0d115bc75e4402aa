#include "filters/Ipv6Literal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A dotted IPv4 address filling the whole of [p, end) into 4 bytes.
bool parseDotted(const char* p, const char* end, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        unsigned value = 0;
        int digits = 0;
        for (; p < end && isDigit(*p) && digits < 4; ++p, ++digits) value = value * 10 + unsigned(*p - '0');
        if (digits == 0 || digits > 3 || value > 255) return false;
        out[i] = uint8_t(value);
    }
    return p == end;
}

// The text of an IPv6 address (no brackets, no zone) filling [p, end)
// into 16 bytes.
bool parseIpv6(const char* p, const char* end, uint8_t out[16]) {
    uint16_t groups[8] = {0};
    int n = 0, gap = -1;
    if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
        gap = 0;
        p += 2;
    }
    while (p < end) {
        const char* q = p;
        unsigned value = 0;
        for (; q < end && hexValue(*q) >= 0 && q - p < 5; ++q) value = value * 16 + unsigned(hexValue(*q));
        if (q < end && *q == '.') {
            // An IPv4 address in place of the last two groups.
            uint8_t v4[4];
            if (n > 6 || !parseDotted(p, end, v4)) return false;
            groups[n++] = uint16_t(v4[0] << 8 | v4[1]);
            groups[n++] = uint16_t(v4[2] << 8 | v4[3]);
            p = end;
            break;
        }
        if (q == p || q - p > 4 || n == 8) return false;
        groups[n++] = uint16_t(value);
        p = q;
        if (p == end) break;
        if (*p != ':' || ++p == end) return false;
        if (*p == ':') {
            if (gap >= 0) return false;
            gap = n;
            ++p;
        }
    }
    if (gap < 0 ? n != 8 : n > 7) return false;
    uint16_t full[8] = {0};
    int tail = gap < 0 ? 0 : n - gap;
    for (int i = 0; i < n - tail; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = uint8_t(full[i] >> 8);
        out[2 * i + 1] = uint8_t(full[i]);
    }
    return true;
}

// The one way this program writes an IPv6 address (RFC 5952): lower-case
// hex without leading zeros, the first longest run of two or more zero
// groups as "::", an IPv4-mapped address with its IPv4 part dotted. `out`
// holds at least 40 bytes.
void formatIpv6(const uint8_t a[16], char* out) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(a, mapped, 12) == 0) {
        snprintf(out, 40, "::ffff:%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
        return;
    }
    int bestAt = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && a[2 * j] == 0 && a[2 * j + 1] == 0) ++j;
        if (j - i > bestLen) {
            bestAt = i;
            bestLen = j - i;
        }
        i = j > i ? j : i + 1;
    }
    char* o = out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestAt) {
            *o++ = ':';
            if (i == 0) *o++ = ':';
            i += bestLen - 1;
            continue;
        }
        o += snprintf(o, 8, "%x", unsigned(a[2 * i] << 8 | a[2 * i + 1]));
        if (i < 7) *o++ = ':';
    }
    *o = 0;
}

}  // namespace

bool canonicalIpv6Literal(const char* host, size_t len, char out[kIpv6LiteralSize]) {
    uint8_t address[16];
    if (len < 4 || host[0] != '[' || host[len - 1] != ']' || !parseIpv6(host + 1, host + len - 1, address))
        return false;
    out[0] = '[';
    formatIpv6(address, out + 1);
    size_t n = strlen(out);
    out[n++] = ']';
    out[n] = 0;
    return true;
}
