// The rules of the Public Suffix List the program is built with: a table
// that tools/gen-public-suffix.py writes from Debian's copy of the list at
// build time (PublicSuffix.cpp is its only reader).
#pragma once

#include <cstddef>
#include <cstdint>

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

// The rows by the hash of their names: an open-addressing table with
// linear probing, `kPublicSuffixSlotCount` slots (a power of two), each the
// index of a row plus one, or 0 for an empty slot. A name is looked for
// from slot publicSuffixHash(name) & (kPublicSuffixSlotCount - 1) on.
extern const uint16_t kPublicSuffixSlots[];
extern const size_t kPublicSuffixSlotCount;

// 32-bit FNV-1a of the name's bytes; the generator computes the same.
inline uint32_t publicSuffixHash(const char* name, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= 16777619u;
    }
    return h;
}
