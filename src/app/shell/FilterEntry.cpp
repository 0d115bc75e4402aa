#include "app/shell/FilterEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "platform/TextCase.h"

namespace {

const char* text(const char* t) { return t ? t : ""; }

int compareFolded(const std::string& a, const std::string& b) {
    return compareNoCase(a.data(), a.size(), b.data(), b.size());
}

}  // namespace

std::string filterEntryText(const Filter& rule) {
    char buf[1024];
    if (rule.pathType == PARTIAL)
        snprintf(buf, sizeof buf, "http://%s/%s ... %s", text(rule.name), text(rule.start),
                 text(rule.end));
    else
        snprintf(buf, sizeof buf, "http://%s/%s", text(rule.name), text(rule.exact));
    return buf;
}

std::vector<const Filter*> sortedFilters(const FilterList& list) {
    struct Entry {
        std::string shown;
        const Filter* rule;
    };
    std::vector<Entry> entries;
    for (const Filter* r = list.f; r; r = r->next) entries.push_back({filterEntryText(*r), r});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        int c = compareFolded(a.shown, b.shown);
        if (c) return c < 0;
        if (a.shown != b.shown) return a.shown < b.shown;
        return std::make_tuple(std::string(text(a.rule->exact)), std::string(text(a.rule->start)),
                               std::string(text(a.rule->end))) <
               std::make_tuple(std::string(text(b.rule->exact)), std::string(text(b.rule->start)),
                               std::string(text(b.rule->end)));
    });
    std::vector<const Filter*> out;
    for (const Entry& e : entries) out.push_back(e.rule);
    return out;
}
