/*
 * Decides when two rules are the same and keeps a set of rules by that sameness. ruleHash and
 * sameRuleTexts must treat case alike, or equal rules would land in different places and be
 * missed. RuleSet probes slot after slot from the hash's place, in a table whose size is a power
 * of two and which insert keeps at most half full. It holds pointers only, so the rules must stay
 * alive and unchanged while the set is in use.
 */
#include "filters/RuleKey.h"

#include "platform/TextCase.h"

namespace {

const uint64_t kPrime = 1099511628211ull;

}  // namespace

// FNV-1a over the type, the folded host and the three paths, each text
// closed by a NUL (which no text holds).
uint64_t ruleHash(PathType type, CountedText host, CountedText exact, CountedText start,
                  CountedText end) {
    uint64_t h = 14695981039346656037ull;
    h = (h ^ uint8_t(type)) * kPrime;
    for (unsigned k = 0; k < host.len; ++k) h = (h ^ uint8_t(lowerAscii(host.p[k]))) * kPrime;
    // This is the FNV step for a zero byte, since h ^ 0 is h. It keeps the texts "ab", "c" apart
    // from "a", "bc".
    h *= kPrime;
    for (CountedText text : {exact, start, end}) {
        for (unsigned k = 0; k < text.len; ++k) h = (h ^ uint8_t(text.p[k])) * kPrime;
        h *= kPrime;
    }
    return h;
}

namespace {

bool sameText(const char* held, CountedText text) {
    return strlen(held) == text.len && memcmp(held, text.p, text.len) == 0;
}

bool sameHostText(const char* held, CountedText host) {
    if (strlen(held) != host.len) return false;
    for (unsigned k = 0; k < host.len; ++k)
        if (lowerAscii(held[k]) != lowerAscii(host.p[k])) return false;
    return true;
}

CountedText of(const char* text) { return countedText(text); }

}  // namespace

bool sameRuleTexts(const char* host, const char* exact, const char* start, const char* end,
                   CountedText h, CountedText e, CountedText s, CountedText n) {
    return sameHostText(host, h) && sameText(exact, e) && sameText(start, s) && sameText(end, n);
}

bool RuleSet::find(uint64_t hash, PathType type, CountedText host, CountedText exact,
                   CountedText start, CountedText end) const {
    // With no slots the mask below would wrap round to the largest size_t and index nothing valid.
    if (slots_.empty()) return false;
    size_t mask = slots_.size() - 1;
    // The probe ends at the first empty slot, which exists because the table is never full.
    for (size_t at = hash & mask; slots_[at].rule; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        if (s.hash != hash) continue;
        const Filter& r = *s.rule;
        if (r.pathType == type &&
            sameRuleTexts(r.name ? r.name : "", r.exact ? r.exact : "", r.start ? r.start : "",
                          r.end ? r.end : "", host, exact, start, end))
            return true;
    }
    return false;
}

bool RuleSet::contains(PathType type, CountedText host, CountedText exact, CountedText start,
                       CountedText end) const {
    return find(ruleHash(type, host, exact, start, end), type, host, exact, start, end);
}

void RuleSet::reserve(size_t n) {
    // The size is the first power of two that leaves half the slots free: n = 100 gives 256. The
    // table never shrinks.
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{0, nullptr});
    size_t mask = size - 1;
    // The stored hashes are enough to place the rules again; no text is read, and no two held
    // rules are equal.
    for (const Slot& s : old) {
        if (!s.rule) continue;
        size_t at = s.hash & mask;
        while (slots_[at].rule) at = (at + 1) & mask;
        slots_[at] = s;
    }
}

void RuleSet::grow() { reserve(slots_.empty() ? 8 : slots_.size()); }

bool RuleSet::insert(const Filter* rule) {
    CountedText host = of(rule->name), exact = of(rule->exact), start = of(rule->start),
                end = of(rule->end);
    uint64_t hash = ruleHash(rule->pathType, host, exact, start, end);
    if (find(hash, rule->pathType, host, exact, start, end)) return false;
    // With 16 slots the ninth rule grows the table to 32. This has to come before the mask is
    // taken, as the place depends on the size.
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].rule) at = (at + 1) & mask;
    slots_[at] = Slot{hash, rule};
    ++used_;
    return true;
}
