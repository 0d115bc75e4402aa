// The list importer over arbitrary bytes (hosts files, adblock-style lists,
// filter files, anything): no crash, only the two "not a list" errors and
// nothing added with them, a second import adds nothing, and every rule a
// block list gives has a host and blocks what it says it does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filters/BlockListImport.h"
#include "filters/Filter.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "block list: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    FilterList list;
    ImportReport first;
    try {
        first = importRuleList(bytes, size, list);
    } catch (const FilterFileError& e) {
        check(strcmp(e.what(), kNotARuleList) == 0 || strcmp(e.what(), kHffNotFilterFile) == 0,
              "unexpected error text");
        check(list.f == nullptr, "rules added before the error");
        return 0;
    }
    check(unsigned(first.added) == list.count(), "added count");
    ImportReport again = importRuleList(bytes, size, list);
    check(again.added == 0, "importing twice added rules");
    check(!importReportLines(first).empty(), "no report");

    if (first.format == ListFormat::filterFile) return 0;
    for (const Filter* r = list.f; r; r = r->next) {
        check(r->name[0] != 0, "a rule without a host");
        const char* host = r->name[0] == '.' ? r->name + 1 : r->name;
        check(*host != 0, "a domain rule without a name");
        const char* path = r->pathType == EXACT ? r->exact : r->start;
        std::string url = std::string(path) + (r->pathType == EXACT ? "" : r->end);
        if (r->pathType == EXACT || strlen(r->start) + strlen(r->end) <= url.size())
            check(list.matchFilters(host, url.c_str()) == 1, "a rule does not block its own URL");
    }
    return 0;
}
