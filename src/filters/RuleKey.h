// What makes two rules the same when a list is read or merged: the type,
// the host without regard to ASCII case, and the three path texts exactly.
#pragma once

#include <string>

#include "filters/Filter.h"

// A counted text (not terminated), as readers find them in a file.
struct CountedText {
    const char* p;
    unsigned len;
};

// No text of a rule holds a NUL, so NULs keep the parts apart.
inline std::string ruleKey(PathType type, CountedText host, CountedText exact, CountedText start,
                           CountedText end) {
    std::string key(1, (char)type);
    key += '\0';
    for (unsigned k = 0; k < host.len; ++k) {
        char c = host.p[k];
        key += (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    for (CountedText text : {exact, start, end}) {
        key += '\0';
        key.append(text.p, text.len);
    }
    return key;
}

inline CountedText countedText(const char* text) {
    return CountedText{text ? text : "", text ? (unsigned)std::char_traits<char>::length(text) : 0};
}

inline std::string ruleKey(const Filter& rule) {
    return ruleKey(rule.pathType, countedText(rule.name), countedText(rule.exact),
                   countedText(rule.start), countedText(rule.end));
}
