#include "filters/RuleTable.h"

#include <algorithm>
#include <cstring>

namespace {

const char* orEmpty(const char* text) { return text ? text : ""; }

CountedText counted(const char* text) { return countedText(text); }

}  // namespace

RuleView viewOf(const Filter& rule) {
    return RuleView{orEmpty(rule.name), orEmpty(rule.exact), orEmpty(rule.start),
                    orEmpty(rule.end), rule.pathType};
}

RuleTable::RuleTable() : texts_(1, '\0') {}

void RuleTable::reserve(size_t rules, size_t textBytes) {
    rules_.reserve(rules_.size() + rules);
    texts_.reserve(texts_.size() + textBytes);
}

// A text as a rule holds it: up to its first NUL. Empty texts share the
// NUL at offset 0.
uint32_t RuleTable::keep(CountedText text) {
    const void* nul = memchr(text.p, 0, text.len);
    size_t len = nul ? size_t((const char*)nul - text.p) : text.len;
    if (len == 0) return 0;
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
    std::rotate(rules_.begin(), rules_.end() - 1, rules_.end());
}

void RuleTable::erase(size_t k) { rules_.erase(rules_.begin() + long(k)); }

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
    for (const Filter* rule = list.f; rule; rule = rule->next) table.append(viewOf(*rule));
    return table;
}

RuleTableSet::RuleTableSet(const RuleTable& table, size_t more) : table_(table) {
    size_t size = 16;
    while (size < 2 * (table.size() + more)) size *= 2;
    slots_.assign(size, Slot{0, 0});
    for (size_t k = 0; k < table.size(); ++k) {
        RuleView r = table[k];
        CountedText h = counted(r.name), e = counted(r.exact), s = counted(r.start),
                    n = counted(r.end);
        // A table may repeat a rule (a list built by hand); one is enough.
        if (!contains(r.pathType, h, e, s, n)) insert(k);
    }
}

void RuleTableSet::place(uint64_t hash, uint32_t rule) {
    size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].rule) at = (at + 1) & mask;
    slots_[at] = Slot{hash, rule};
}

void RuleTableSet::grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, 0});
    old.swap(slots_);
    for (const Slot& s : old)
        if (s.rule) place(s.hash, s.rule);
}

bool RuleTableSet::contains(PathType type, CountedText host, CountedText exact,
                            CountedText start, CountedText end) const {
    uint64_t hash = ruleHash(type, host, exact, start, end);
    size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask; slots_[at].rule; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        if (s.hash != hash) continue;
        RuleView r = table_[s.rule - 1];
        if (r.pathType == type && sameRuleTexts(r.name, r.exact, r.start, r.end, host, exact,
                                                start, end))
            return true;
    }
    return false;
}

void RuleTableSet::insert(size_t k) {
    RuleView r = table_[k];
    uint64_t hash = ruleHash(r.pathType, counted(r.name), counted(r.exact), counted(r.start),
                             counted(r.end));
    if (2 * (used_ + 1) > slots_.size()) grow();
    place(hash, uint32_t(k + 1));
    ++used_;
}
