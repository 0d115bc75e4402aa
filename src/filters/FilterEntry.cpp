/*
 * Builds the line of text that stands for a rule and orders rules by it: sortedFilters makes each
 * text once, then sorts with entryBefore, which looks at the path fields only when texts tie.
 */
#include "filters/FilterEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* text(const char* t) { return t ? t : ""; }

// Folding goes to upper case, which places '_' (95) after the letters: "ab" sorts before "a_"
// because 'B' is 66.
int compareFolded(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        int ca = (unsigned char)a[k], cb = (unsigned char)b[k];
        if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::string filterEntryText(const Filter& rule) {
    // Longer texts are cut to 1023 characters, so different rules can end up with the same text.
    char buf[1024];
    // A domain rule reads as the wildcard people know: *.example.com.
    const char* wildcard = rule.name && rule.name[0] == '.' ? "*" : "";
    if (rule.pathType == PARTIAL)
        snprintf(buf, sizeof buf, "http://%s%s/%s ... %s", wildcard, text(rule.name),
                 text(rule.start), text(rule.end));
    else
        snprintf(buf, sizeof buf, "http://%s%s/%s", wildcard, text(rule.name), text(rule.exact));
    return buf;
}

bool entryBefore(const std::string& aText, const Filter& a, const std::string& bText,
                 const Filter& b) {
    int c = compareFolded(aText, bText);
    if (c) return c < 0;
    if (aText != bText) return aText < bText;
    // An EXACT path "a ... b" and a PARTIAL rule with start "a" and end "b" read alike on one
    // host; the stored fields separate them.
    int e = strcmp(text(a.exact), text(b.exact));
    if (e) return e < 0;
    int s = strcmp(text(a.start), text(b.start));
    if (s) return s < 0;
    return strcmp(text(a.end), text(b.end)) < 0;
}

// The pointers returned still belong to `list` and must not outlive its rules.
std::vector<const Filter*> sortedFilters(const FilterList& list) {
    struct Entry {
        std::string shown;
        const Filter* rule;
    };
    std::vector<Entry> entries;
    for (const Filter* r = list.f; r; r = r->next) entries.push_back({filterEntryText(*r), r});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return entryBefore(a.shown, *a.rule, b.shown, *b.rule);
    });
    std::vector<const Filter*> out;
    for (const Entry& e : entries) out.push_back(e.rule);
    return out;
}
