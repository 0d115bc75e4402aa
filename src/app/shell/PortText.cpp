/*
 * Parses a port by hand, ignoring whatever follows the digits, so "80x" gives 80.
 */
#include "app/shell/PortText.h"

bool parsePortText(const char* text, unsigned short* port) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    unsigned value = 0;  // only the low 16 bits matter, so keep only those
    for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + unsigned(*p - '0')) & 0xFFFF;
    // The last mask matters for "-0": 0x10000 - 0 needs 17 bits and becomes 0.
    if (negative) value = (0x10000 - value) & 0xFFFF;
    *port = static_cast<unsigned short>(value);
    return true;
}
