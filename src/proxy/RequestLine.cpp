#include "proxy/RequestLine.h"

#include <cstdio>
#include <cstring>

#include "filters/Ipv6Literal.h"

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

namespace {

// Where the host and port of a URL end: the first '/', '?' or '#' (or the
// end), with the port's colon (null: none). Colons inside the brackets of
// an IPv6 literal and before a user:password@ are no port's.
char* authorityEnd(char* host, char** portColon) {
    char* p = host;
    *portColon = nullptr;
    bool bracketed = false;
    for (; *p && *p != '/' && *p != '?' && *p != '#'; ++p) {
        if (*p == '[')
            bracketed = true;
        else if (*p == ']')
            bracketed = false;
        else if (*p == ':' && !bracketed)
            *portColon = p;
        else if (*p == '@')
            *portColon = nullptr;  // user:password@ is part of the host
    }
    return p;
}

// A bracketed IPv6 literal ("[0:0::1]") in its one written form ("[::1]"),
// so that every way of writing an address meets the same rules. In place
// when that form is no longer (it mostly is shorter); otherwise in
// `spare`, which `*host` then points to. Anything else stays as it is.
void canonicalIpv6Host(char** host, std::string& spare) {
    char* h = *host;
    size_t len = strlen(h);
    char text[kIpv6LiteralSize];
    if (!canonicalIpv6Literal(h, len, text)) return;
    size_t n = strlen(text);
    if (n <= len) {
        memcpy(h, text, n + 1);
    } else {
        spare = text;
        *host = &spare[0];
    }
}

// A host written with its trailing dots ("example.com.") names the same
// host as without them, and is matched and sent on without them.
void dropTrailingDots(char* host, char* end) {
    while (end > host && end[-1] == '.') *--end = 0;
}

}  // namespace

bool splitUrl(char* url, UrlParts& out, std::string& spare, std::string& spareHost) {
    out = UrlParts();
    // A fragment is the browser's own business: it is never part of a
    // request, and what follows '#' is not sent on.
    if (char* hash = strchr(url, '#')) *hash = 0;
    out.scheme = url;
    char* host = url;
    if (char* colon = strchr(url, ':')) {
        host = colon + 1;
        if (*host == '/') ++host;
        if (*host == '/') ++host;
        out.schemeLen = unsigned(host - url);
    }
    char* portColon;
    char* p = authorityEnd(host, &portColon);
    if (*p == '?') {
        // A query right after the host ("http://host?x=1") asks for the
        // same path as "http://host/?x=1": split the URL with its slash put
        // in (a copy, as the line holds no byte to spare).
        spare.assign(url, size_t(p - url));
        spare += '/';
        spare += p;
        return splitUrl(&spare[0], out, spare, spareHost);
    }
    out.host = host;
    char* slash = *p == '/' ? p : nullptr;
    char* hostEnd = portColon ? portColon : p;

    if (portColon) {
        *portColon = 0;
        char* digits = portColon + 1;
        if (digits != p) {
            uint32_t port;
            if (!readPort(digits, p, &port)) return false;
            out.port = static_cast<unsigned short>(port);
        }
    }
    if (slash) {
        *slash = 0;
        out.path = slash + 1;
    } else {
        out.path = p;  // the terminating NUL: an empty path
    }
    dropTrailingDots(host, hostEnd);
    canonicalIpv6Host(&out.host, spareHost);
    return true;
}

bool isImagePath(const char* path) {
    size_t len = strlen(path);
    return endsWithNoCase(path, len, ".gif") || endsWithNoCase(path, len, ".jpg") ||
           endsWithNoCase(path, len, ".jpeg");
}

bool isConnectLine(const char* line, unsigned len) { return prefixNoCase(line, len, "connect "); }

bool splitAuthority(char* authority, char** host, unsigned short* port, std::string& spare) {
    *host = authority;
    *port = 443;
    char* colon;
    if (authority[0] == '[') {
        // [IPv6 literal], then nothing or the port.
        char* close = strchr(authority, ']');
        if (!close || (close[1] && close[1] != ':')) return false;
        colon = close[1] ? close + 1 : nullptr;
    } else {
        colon = strrchr(authority, ':');
    }
    char* end = colon ? colon : authority + strlen(authority);
    if (colon) {
        *colon = 0;
        uint32_t value;
        char* digits = colon + 1;
        if (!*digits || !readPort(digits, digits + strlen(digits), &value) || value == 0) return false;
        *port = static_cast<unsigned short>(value);
    }
    dropTrailingDots(authority, end);
    canonicalIpv6Host(host, spare);
    return true;
}
