/*
 * Turns filter rules into the one-line texts they are listed by, and puts those texts in order.
 * One builder makes every text and one comparison settles every tie, so the sorted table, the
 * sorted rows and the number of a single rule follow the same order. The comparison ignores case
 * first, then looks at exact bytes, and last at the rule's own fields. The two sorts prepare
 * upper-case copies beforehand and fall back on the shared comparison only when those are equal.
 */
#include "app/shell/FilterEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/TextCase.h"

namespace {

}  // namespace

namespace {

const size_t kMaxEntryText = 1023;

// Appends the entry text of `rule` to `out`, as filterEntryText gives it.
void appendEntryText(std::string& out, const RuleView& rule) {
    size_t begin = out.size();
    out += "http://";
    // A domain rule reads as the wildcard people know: *.example.com.
    if (rule.name[0] == '.') out += '*';
    out += rule.name;
    out += '/';
    if (rule.pathType == PARTIAL) {
        out += rule.start;
        out += " ... ";
        out += rule.end;
    } else {
        out += rule.exact;
    }
    if (out.size() - begin > kMaxEntryText) out.resize(begin + kMaxEntryText);
}

// Different rules can have the same text: a partial rule from "a" to "b" reads like an exact path
// "a ... b", and long texts are cut at the limit. The fields at the end tell such rules apart.
// Only rules equal in all of these compare as neither before the other.
bool textsBefore(const char* aText, size_t aLen, const RuleView& a, const char* bText,
                 size_t bLen, const RuleView& b) {
    int c = compareNoCase(aText, aLen, bText, bLen);
    if (c) return c < 0;
    int exactly = memcmp(aText, bText, aLen < bLen ? aLen : bLen);
    if (exactly) return exactly < 0;
    if (aLen != bLen) return aLen < bLen;
    int e = strcmp(a.exact, b.exact);
    if (e) return e < 0;
    int s = strcmp(a.start, b.start);
    if (s) return s < 0;
    return strcmp(a.end, b.end) < 0;
}

}  // namespace

std::string filterEntryText(const RuleView& rule) {
    std::string out;
    appendEntryText(out, rule);
    return out;
}

std::string filterEntryText(const Filter& rule) { return filterEntryText(viewOf(rule)); }

bool entryBefore(const std::string& aText, const RuleView& a, const std::string& bText,
                 const RuleView& b) {
    return textsBefore(aText.data(), aText.size(), a, bText.data(), bText.size(), b);
}

bool entryBefore(const std::string& aText, const Filter& a, const std::string& bText,
                 const Filter& b) {
    return entryBefore(aText, viewOf(a), bText, viewOf(b));
}

// `rule` is an index into the table, not a position in `order`. The end of a text is the start of
// the next one.
std::string SortedEntries::text(size_t rule) const {
    return texts.substr(at[rule], at[rule + 1] - at[rule]);
}

SortedEntries sortedEntries(const RuleTable& table) {
    SortedEntries out;
    size_t n = table.size();
    out.at.reserve(n + 1);
    for (size_t k = 0; k < n; ++k) {
        out.at.push_back(uint32_t(out.texts.size()));
        appendEntryText(out.texts, table[k]);
    }
    // One extra offset closes the last text, so at[k + 1] is valid for every rule.
    out.at.push_back(uint32_t(out.texts.size()));
    // Each text is folded once, not at every comparison.
    std::string folded = out.texts;
    // Folding replaces each character by one character, so the offsets in `at` fit the folded copy
    // too.
    for (char& c : folded) c = upperAscii(c);
    out.order.resize(n);
    for (size_t k = 0; k < n; ++k) out.order[k] = uint32_t(k);
    const std::vector<uint32_t>& at = out.at;
    const char* texts = out.texts.data();
    const char* upper = folded.data();
    std::stable_sort(out.order.begin(), out.order.end(), [&](uint32_t a, uint32_t b) {
        size_t aLen = at[a + 1] - at[a], bLen = at[b + 1] - at[b];
        int c = memcmp(upper + at[a], upper + at[b], aLen < bLen ? aLen : bLen);
        if (c) return c < 0;
        if (aLen != bLen) return aLen < bLen;
        return textsBefore(texts + at[a], aLen, table[a], texts + at[b], bLen, table[b]);
    });
    return out;
}

// Counts the rules that sort before this one instead of sorting the table: with two before it, the
// number is 3. Identical rules share a number, since neither is before the other.
int entryNumber(const RuleTable& table, size_t rule) {
    RuleView self = table[rule];
    std::string text = filterEntryText(self), other;
    int before = 0;
    for (size_t k = 0; k < table.size(); ++k) {
        if (k == rule) continue;
        other.clear();
        RuleView r = table[k];
        appendEntryText(other, r);
        if (entryBefore(other, r, text, self)) ++before;
    }
    return before + 1;
}

void sortRows(std::vector<FilterRow>& rows) {
    // Each text is folded once, not at every comparison.
    struct Keyed {
        std::string folded;
        FilterRow row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (FilterRow& row : rows) {
        std::string folded = row.text;
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // The folded copy is made before the row is moved, because the move takes the row's text
        // away.
        keyed.push_back({std::move(folded), std::move(row)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (int c = a.folded.compare(b.folded)) return c < 0;
        return entryBefore(a.row.text, *a.row.rule, b.row.text, *b.row.rule);
    });
    for (size_t k = 0; k < rows.size(); ++k) rows[k] = std::move(keyed[k].row);
}

// The rows point at the list's own filters, so they can be used only while those filters exist.
std::vector<FilterRow> sortedRows(FilterList& list) {
    std::vector<FilterRow> rows;
    for (Filter* r = list.f; r; r = r->next) rows.push_back({r, filterEntryText(*r)});
    sortRows(rows);
    return rows;
}
