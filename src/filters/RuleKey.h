// What makes two rules the same when a list is read or merged: the type,
// the host without regard to ASCII case, and the three path texts exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/Filter.h"

// A counted text (not terminated), as readers find them in a file.
struct CountedText {
    const char* p;
    unsigned len;
};

inline CountedText countedText(const char* text) {
    return CountedText{text ? text : "", text ? unsigned(strlen(text)) : 0u};
}

// The hash that sameness keeps: equal rules hash alike.
uint64_t ruleHash(PathType type, CountedText host, CountedText exact, CountedText start,
                  CountedText end);
// Whether the terminated texts of a held rule are those counted ones, by
// that sameness (the host ASCII case aside, the paths exactly).
bool sameRuleTexts(const char* host, const char* exact, const char* start, const char* end,
                   CountedText h, CountedText e, CountedText s, CountedText n);

// The rules a list holds, by that sameness: a table of hashes that points
// at the rules themselves, so that holding many rules costs no copy of
// their texts (a reader checks every rule of a long list against it).
class RuleSet {
public:
    // Adds `rule` unless an equal one is held; false when one is.
    bool insert(const Filter* rule);
    // Whether an equal rule is held.
    bool contains(PathType type, CountedText host, CountedText exact, CountedText start,
                  CountedText end) const;
    // Room for `n` rules without growing.
    void reserve(size_t n);

private:
    struct Slot {
        uint64_t hash;
        const Filter* rule;  // null: empty
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;
    void grow();
    bool find(uint64_t hash, PathType type, CountedText host, CountedText exact,
              CountedText start, CountedText end) const;
};
