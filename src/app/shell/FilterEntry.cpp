#include "app/shell/FilterEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/TextCase.h"

namespace {

const char* text(const char* t) { return t ? t : ""; }

int compareFolded(const std::string& a, const std::string& b) {
    return compareNoCase(a.data(), a.size(), b.data(), b.size());
}

}  // namespace

std::string filterEntryText(const Filter& rule) {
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
    int e = strcmp(text(a.exact), text(b.exact));
    if (e) return e < 0;
    int s = strcmp(text(a.start), text(b.start));
    if (s) return s < 0;
    return strcmp(text(a.end), text(b.end)) < 0;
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
        keyed.push_back({std::move(folded), std::move(row)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (int c = a.folded.compare(b.folded)) return c < 0;
        return entryBefore(a.row.text, *a.row.rule, b.row.text, *b.row.rule);
    });
    for (size_t k = 0; k < rows.size(); ++k) rows[k] = std::move(keyed[k].row);
}

std::vector<FilterRow> sortedRows(FilterList& list) {
    std::vector<FilterRow> rows;
    for (Filter* r = list.f; r; r = r->next) rows.push_back({r, filterEntryText(*r)});
    sortRows(rows);
    return rows;
}

std::vector<const Filter*> sortedFilters(const FilterList& list) {
    // The rows only read the rules.
    std::vector<FilterRow> rows = sortedRows(const_cast<FilterList&>(list));
    std::vector<const Filter*> out;
    out.reserve(rows.size());
    for (const FilterRow& row : rows) out.push_back(row.rule);
    return out;
}
