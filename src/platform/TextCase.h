// ASCII comparisons without regard to letter case, for protocol text
// (methods, header names, schemes, file endings), host names, settings
// store names and listings: never locale-dependent. Bytes other than the
// letters A-Z and a-z are compared as they are.
#pragma once

#include <cstddef>
#include <cstring>

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// `text` (NUL-terminated) begins with `prefix`.
inline bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (lowerAscii(*text) != lowerAscii(*prefix)) return false;
    return true;
}

// The first `len` bytes of `text` begin with `prefix`.
inline bool prefixNoCase(const char* text, size_t len, const char* prefix) {
    size_t n = strlen(prefix);
    return len >= n && startsWithNoCase(text, prefix);
}

// The `len` bytes of `text` end with `ending`.
inline bool endsWithNoCase(const char* text, size_t len, const char* ending) {
    size_t n = strlen(ending);
    return len >= n && startsWithNoCase(text + len - n, ending);
}

inline bool endsWithNoCase(const char* text, const char* ending) {
    return endsWithNoCase(text, strlen(text), ending);
}

inline bool equalsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    return *a == *b;
}

// The `n` bytes of `a` and of `b` are the same but for letter case.
inline bool equalsNoCase(const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (lowerAscii(a[k]) != lowerAscii(b[k])) return false;
    return true;
}

// Orders two counted texts by their bytes (unsigned) with letters taken as
// capitals, a text before any longer one it begins: -1, 0 or 1. Capitals,
// not small letters, decide where '[' to '`' sort (after the letters).
inline int compareNoCase(const char* a, size_t aLen, const char* b, size_t bLen) {
    size_t n = aLen < bLen ? aLen : bLen;
    for (size_t k = 0; k < n; ++k) {
        unsigned char ca = (unsigned char)upperAscii(a[k]), cb = (unsigned char)upperAscii(b[k]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return aLen == bLen ? 0 : (aLen < bLen ? -1 : 1);
}
