// The rules of a list packed for reading: every text in one block, a small
// fixed record per rule, no links and no allocation per rule. The list in
// force is kept this way, and the filter file is read straight into it, so
// a long list costs a few large blocks rather than one object per rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "filters/Filter.h"
#include "filters/RuleKey.h"

// One rule as a table gives it: terminated texts, never null (an absent
// text is ""). Valid until the table is next changed.
struct RuleView {
    const char* name;
    const char* exact;
    const char* start;
    const char* end;
    PathType pathType;
};

// The view of a FilterList rule (its absent texts as "").
RuleView viewOf(const Filter& rule);

// Rules in list order (index 0 is the list's first rule).
class RuleTable {
public:
    RuleTable();

    size_t size() const { return rules_.size(); }
    bool empty() const { return rules_.empty(); }
    RuleView operator[](size_t k) const {
        const Entry& e = rules_[k];
        const char* t = texts_.data();
        return RuleView{t + e.name, t + e.exact, t + e.start, t + e.end, e.pathType};
    }

    // Room for `rules` more rules with `textBytes` more bytes of text.
    void reserve(size_t rules, size_t textBytes);
    // Adds a rule after the last one. Counted texts hold no NUL (a reader
    // ends a text at its first one).
    void append(PathType type, CountedText host, CountedText exact, CountedText start,
                CountedText end);
    void append(const RuleView& rule);
    // Adds a rule before the first one, as FilterList::add does.
    void prepend(const RuleView& rule);
    void erase(size_t k);
    // Gives back the room grown beyond the rules held (a table built once
    // and then only read).
    void shrinkToFit() {
        texts_.shrink_to_fit();
        rules_.shrink_to_fit();
    }
    // Keeps the first `n` rules only.
    void truncate(size_t n) { if (n < rules_.size()) rules_.resize(n); }
    // The rules from index `from` on, in reverse order, move before the
    // others: what adding each of them at the head in turn gives.
    void moveToHeadReversed(size_t from);
    // The index of the rule equal to this one (RuleSet's sameness), or -1.
    long find(const RuleView& rule) const;
    // Drops each rule from index `from` on that equals a rule before it
    // (RuleSet's sameness); the others keep their order. Returns how many
    // went. The rules before `from` are kept as they are, repeats and all.
    size_t dropRepeats(size_t from);

private:
    struct Entry {
        uint32_t name, exact, start, end;  // offsets into texts_; 0 is ""
        PathType pathType;
    };
    std::vector<char> texts_;
    std::vector<Entry> rules_;
    uint32_t keep(CountedText text);
};

// The rules of a table as a FilterList in the same order, and back.
std::unique_ptr<FilterList> filterListOf(const RuleTable& table);
RuleTable ruleTableOf(const FilterList& list);
