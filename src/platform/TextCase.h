// ASCII comparisons without regard to letter case, for protocol text
// (methods, header names, schemes, file endings): never locale-dependent.
#pragma once

#include <cstddef>
#include <cstring>

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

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
