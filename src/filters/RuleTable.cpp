/*
 * Packs rules into small records that hold offsets into one shared block of terminated texts.
 * Offsets stay right when that block moves in memory, while the pointers in a RuleView do not.
 * Reordering and removing touch the records alone, so the texts of removed rules stay in the
 * block. Sameness comes from ruleHash and sameRuleTexts, which dropRepeats combines with
 * orderByHash, and two functions at the end convert to and from a linked FilterList.
 */
#include "filters/RuleTable.h"

#include <algorithm>
#include <cstring>

#include "filters/HashOrder.h"

namespace {

const char* orEmpty(const char* text) { return text ? text : ""; }

CountedText counted(const char* text) { return countedText(text); }

}  // namespace

// The view borrows the rule's texts, so it is good only as long as they are.
RuleView viewOf(const Filter& rule) {
    return RuleView{orEmpty(rule.name), orEmpty(rule.exact), orEmpty(rule.start),
                    orEmpty(rule.end), rule.pathType};
}

// The block needs this NUL from the start, because keep returns offset 0 for an empty text without
// writing anything.
RuleTable::RuleTable() : texts_(1, '\0') {}

void RuleTable::reserve(size_t rules, size_t textBytes) {
    rules_.reserve(rules_.size() + rules);
    texts_.reserve(texts_.size() + textBytes);
}

// Empty texts share the NUL at offset 0.
uint32_t RuleTable::keep(CountedText text) {
    size_t len = text.len;
    if (len == 0) return 0;
    // In a new table "ab" gets offset 1 and the next text offset 4, after the closing NUL. The
    // text must not lie in texts_ itself, which may move while it grows.
    uint32_t at = uint32_t(texts_.size());
    texts_.insert(texts_.end(), text.p, text.p + len);
    texts_.push_back('\0');
    return at;
}

void RuleTable::append(PathType type, CountedText host, CountedText exact, CountedText start,
                       CountedText end) {
    Entry e;
    e.name = keep(host);
    e.exact = keep(exact);
    e.start = keep(start);
    e.end = keep(end);
    e.pathType = type;
    rules_.push_back(e);
}

void RuleTable::append(const RuleView& r) {
    append(r.pathType, counted(r.name), counted(r.exact), counted(r.start), counted(r.end));
}

void RuleTable::prepend(const RuleView& rule) {
    append(rule);
    // The new record goes from the end to the front and the others move up by one, so the cost
    // rises with the length of the table.
    std::rotate(rules_.begin(), rules_.end() - 1, rules_.end());
}

void RuleTable::erase(size_t k) { rules_.erase(rules_.begin() + long(k)); }

// With the rules A B C D and from = 2, the reversal gives A B D C and the rotation D C A B. `from`
// must not exceed the size.
void RuleTable::moveToHeadReversed(size_t from) {
    std::reverse(rules_.begin() + long(from), rules_.end());
    std::rotate(rules_.begin(), rules_.begin() + long(from), rules_.end());
}

long RuleTable::find(const RuleView& rule) const {
    CountedText h = counted(rule.name), e = counted(rule.exact), s = counted(rule.start),
                n = counted(rule.end);
    for (size_t k = 0; k < rules_.size(); ++k) {
        if (rules_[k].pathType != rule.pathType) continue;
        RuleView r = (*this)[k];
        if (sameRuleTexts(r.name, r.exact, r.start, r.end, h, e, s, n)) return long(k);
    }
    return -1;
}

// One sort of the rules' hashes puts equal rules side by side, cheaper for
// a long file than a lookup per rule in a table of that size.
size_t RuleTable::dropRepeats(size_t from) {
    size_t n = rules_.size();
    if (from >= n) return 0;
    std::vector<uint64_t> hashes(n);
    // The rules before `from` are hashed too, since a later rule may repeat one of them.
    for (size_t k = 0; k < n; ++k) {
        RuleView r = (*this)[k];
        hashes[k] = ruleHash(r.pathType, counted(r.name), counted(r.exact), counted(r.start),
                             counted(r.end));
    }
    std::vector<uint32_t> order = orderByHash(hashes);  // equal hashes in index order
    std::vector<bool> drop(n, false);
    size_t dropped = 0;
    for (size_t run = 0; run < n;) {
        uint64_t hash = hashes[order[run]];
        size_t runEnd = run + 1;
        while (runEnd < n && hashes[order[runEnd]] == hash) ++runEnd;
        // Within one hash, by index: a later rule equal to a kept earlier one goes.
        for (size_t j = run + 1; j < runEnd; ++j) {
            uint32_t later = order[j];
            // Rules before `from` are never dropped, but they still serve as the earlier one in
            // the comparison below.
            if (later < from) continue;
            RuleView r = (*this)[later];
            for (size_t i = run; i < j; ++i) {
                uint32_t earlier = order[i];
                // A dropped rule equals a kept one earlier in the run, so comparing with that one
                // is enough.
                if (drop[earlier]) continue;
                RuleView e = (*this)[earlier];
                // Equal hashes do not prove equal rules, so the type and texts have the last word.
                if (e.pathType == r.pathType &&
                    sameRuleTexts(e.name, e.exact, e.start, e.end, counted(r.name),
                                  counted(r.exact), counted(r.start), counted(r.end))) {
                    drop[later] = true;
                    ++dropped;
                    break;
                }
            }
        }
        run = runEnd;
    }
    if (dropped) {
        // The kept records close up in place; `out` never passes k, so no record is overwritten
        // before it is read. For A B A C with from = 1 this leaves A B C.
        size_t out = from;
        for (size_t k = from; k < n; ++k)
            if (!drop[k]) rules_[out++] = rules_[k];
        rules_.resize(out);
    }
    return dropped;
}

std::unique_ptr<FilterList> filterListOf(const RuleTable& table) {
    auto list = std::make_unique<FilterList>();
    // Each rule goes to the head: the last one first.
    for (size_t k = table.size(); k-- > 0;) {
        RuleView r = table[k];
        list->add(r.name, r.pathType, r.exact, r.start, r.end);
    }
    return list;
}

RuleTable ruleTableOf(const FilterList& list) {
    RuleTable table;
    // Following the links from the head and appending keeps the list's order, and the texts are
    // copied into the table.
    for (const Filter* rule = list.f; rule; rule = rule->next) table.append(viewOf(*rule));
    return table;
}
