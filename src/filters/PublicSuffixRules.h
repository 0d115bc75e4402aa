// The rules of the Public Suffix List the program is built with: a table
// that tools/gen-public-suffix.py writes from Debian's copy of the list at
// build time (PublicSuffix.cpp is its only reader).
#pragma once

#include <cstddef>

// What a row's name stands for; one name can be more than one (a list may
// have both "ck"-style and "*.ck"-style rules for it).
namespace PublicSuffixKind {
enum : unsigned char {
    Plain = 1,      // the name itself is a suffix ("co.uk")
    Wildcard = 2,   // every name one label below it is ("*.ck")
    Exception = 4,  // the name is not, whatever a wildcard says ("!www.ck")
};
}

struct PublicSuffixRule {
    const char* name;  // lower case, no leading or trailing dot
    unsigned char kinds;
};

extern const PublicSuffixRule kPublicSuffixRules[];
extern const size_t kPublicSuffixRuleCount;
