#include "proxy/RequestLine.h"

#include <cstring>

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scans one token from `p`, overwrites its separator with NUL and returns
// the separator.
char cutToken(char*& p) {
    while (!isSeparator(*p)) ++p;
    char sep = *p;
    *p = 0;
    return sep;
}

// Decimal digits as a number; a value beyond `limit` sets `overflow`.
uint32_t readDigits(const char*& p, uint32_t limit, bool* overflow) {
    uint32_t value = 0;
    for (; isDigit(*p); ++p) {
        uint32_t digit = uint32_t(*p - '0');
        if (value > (limit - digit) / 10) {
            *overflow = true;
            value = limit;
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

// A port of 1 to 5 or more digits ending at `end`; false for anything
// else or a value above 65535.
bool readPort(const char* p, const char* end, uint32_t* port) {
    uint32_t value = 0;
    for (; p < end; ++p) {
        if (!isDigit(*p)) return false;
        value = value * 10 + uint32_t(*p - '0');
        if (value > 65535) return false;
    }
    *port = value;
    return true;
}

}  // namespace

void tokeniseRequestLine(char* line, RequestTokens& out) {
    out = RequestTokens();
    char* p = line;
    out.method = p;
    if (isLineEnd(cutToken(p))) return;
    ++p;
    while (isBlank(*p)) ++p;
    out.url = p;
    if (isLineEnd(cutToken(p))) return;
    ++p;
    while (isBlank(*p)) ++p;
    out.http = p;
    cutToken(p);
}

VersionCheck checkHttpVersion(const char* http, uint32_t* hi, uint32_t* lo) {
    *hi = 0;
    *lo = 0;
    if (!http) {
        *lo = 9;
        return VersionCheck::accepted;
    }
    if (!startsWithNoCase(http, "HTTP/")) return VersionCheck::invalid;
    const char* p = http + 5;
    // Absurdly long numbers are still well formed; they are simply not 1.x
    // or 0.9, and must not wrap round into one.
    bool overflow = false;
    *hi = readDigits(p, 0xFFFFFFFFu, &overflow);
    if (*p != '.') return VersionCheck::invalid;
    ++p;
    bool overflowLo = false;
    *lo = readDigits(p, 0xFFFFFFFFu, &overflowLo);
    if (*p) return VersionCheck::invalid;
    if (overflow) return VersionCheck::unknown;
    if (*hi == 1) return VersionCheck::accepted;
    if (*hi == 0 && *lo == 9 && !overflowLo) return VersionCheck::accepted;
    return VersionCheck::unknown;
}

void normaliseUrl(char*& url) {
    if (url[0] != '/') return;
    char* slash = strchr(url + 1, '/');
    if (!slash || slash[-1] != ':') return;
    if (slash[1] == '/') {
        ++url;  // /scheme://... -> scheme://...
        return;
    }
    // /scheme:/... -> scheme://... : the scheme and its colon move left by
    // one and the freed byte becomes the second slash.
    char* colon = slash - 1;
    memmove(url, url + 1, size_t(colon - url));
    *colon = '/';
}

bool splitUrl(char* url, UrlParts& out) {
    out = UrlParts();
    out.scheme = url;
    char* host = url;
    if (char* colon = strchr(url, ':')) {
        host = colon + 1;
        if (*host == '/') ++host;
        if (*host == '/') ++host;
        out.schemeLen = unsigned(host - url);
    }
    out.host = host;

    char* p = host;
    char* portColon = nullptr;
    for (; *p && *p != '/'; ++p) {
        if (*p == ':')
            portColon = p;
        else if (*p == '@')
            portColon = nullptr;  // user:password@ is part of the host
    }
    char* slash = *p == '/' ? p : nullptr;

    if (portColon) {
        *portColon = 0;
        char* digits = portColon + 1;
        char* end = slash ? slash : p;
        if (digits != end) {
            uint32_t port;
            if (!readPort(digits, end, &port)) return false;
            out.port = static_cast<unsigned short>(port);
        }
    }
    if (slash) {
        *slash = 0;
        out.path = slash + 1;
    } else {
        out.path = p;  // the terminating NUL: an empty path
    }
    return true;
}

bool isImagePath(const char* path) {
    size_t len = strlen(path);
    return endsWithNoCase(path, len, ".gif") || endsWithNoCase(path, len, ".jpg") ||
           endsWithNoCase(path, len, ".jpeg");
}

bool isConnectLine(const char* line, unsigned len) { return prefixNoCase(line, len, "connect "); }

bool splitAuthority(char* authority, char** host, unsigned short* port) {
    *host = authority;
    *port = 443;
    char* colon = strrchr(authority, ':');
    if (!colon) return true;
    *colon = 0;
    uint32_t value;
    char* digits = colon + 1;
    if (!*digits || !readPort(digits, digits + strlen(digits), &value) || value == 0) return false;
    *port = static_cast<unsigned short>(value);
    return true;
}
