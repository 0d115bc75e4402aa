// The filter file reader over arbitrary bytes: no crash, only the "not a
// filter file" error, reading the same bytes again adds nothing, and what
// was read writes out and reads back as the same rules (in reverse order,
// as every read adds at the head). The packed reader reads the same rules
// with the same counts, and its list in force answers as the list does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "filters/Filter.h"
#include "filters/FilterFile.h"
#include "filters/RuleTable.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "filter file: %s\n", what);
        abort();
    }
}

typedef std::tuple<int, std::string, std::string, std::string, std::string> Rule;

std::vector<Rule> rulesOf(const FilterList& list) {
    std::vector<Rule> out;
    for (const Filter* r = list.f; r; r = r->next) {
        check(r->name && r->exact && r->start && r->end, "rule with an absent text");
        out.emplace_back(int(r->pathType), r->name, r->exact, r->start, r->end);
    }
    return out;
}

int counted;
void countAdded(HffWindow, uint32_t user, Filter* rule) {
    check(user == 77 && rule != nullptr, "callback arguments");
    ++counted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    FilterList list;
    HffParse first;
    counted = 0;
    try {
        first = parseHff(bytes, size, list, countAdded, nullptr, 77);
    } catch (const FilterFileError& e) {
        check(strcmp(e.what(), kHffNotFilterFile) == 0, "unexpected error text");
        check(list.f == nullptr, "rules added before the error");
        return 0;
    }
    check(first.added == counted && unsigned(first.added) == list.count(), "added count");

    HffParse again = parseHff(bytes, size, list);
    check(again.added == 0, "reading twice added rules");
    check(again.complete == first.complete, "second read ends differently");

    std::string written = formatHff(list);
    FilterList back;
    HffParse reread = parseHff(written.data(), written.size(), back);
    check(reread.complete, "written file does not read completely");
    std::vector<Rule> a = rulesOf(list), b = rulesOf(back);
    check(a.size() == b.size(), "written file holds another number of rules");
    for (size_t i = 0; i < a.size(); ++i) {
        const Rule& r = b[b.size() - 1 - i];
        if (a[i] != r)
            fprintf(stderr, "read:    %d [%s] [%s] [%s] [%s]\nwritten: %d [%s] [%s] [%s] [%s]\n", std::get<0>(a[i]),
                    std::get<1>(a[i]).c_str(), std::get<2>(a[i]).c_str(), std::get<3>(a[i]).c_str(),
                    std::get<4>(a[i]).c_str(), std::get<0>(r), std::get<1>(r).c_str(), std::get<2>(r).c_str(),
                    std::get<3>(r).c_str(), std::get<4>(r).c_str());
        check(a[i] == r, "rule changed by writing");
    }
    check(formatHff(FilterList(list)) == written, "copy writes differently");

    RuleTable table;
    HffParse packed = parseHff(bytes, size, table);
    check(packed.added == first.added && packed.present == first.present &&
              packed.complete == first.complete,
          "the packed reader counts differently");
    check(formatHff(table) == written, "the packed reader read other rules");

    // Matching walks every rule; a host and path from the input itself.
    std::string path(bytes + (size > 8 ? size - 8 : 0), bytes + size);
    setActiveRules(std::move(table));
    if (list.f)
        check(list.matchFilters(list.f->name, path.c_str()) ==
                  matchActiveFilters(list.f->name, path.c_str()),
              "the list in force answers differently");
    check(list.matchFilters("", "") == matchActiveFilters("", ""),
          "the list in force answers differently for an empty host");
    return 0;
}
