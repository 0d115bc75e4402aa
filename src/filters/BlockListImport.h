// Importing a list of rules: a filter file (.hff), a hosts file or an
// adblock-style list, told apart by their content. What the Filters page's
// Merge... and `hushnet filters import` both do.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "filters/BlockList.h"
#include "filters/FilterFile.h"

enum class ListFormat { filterFile, hostsFile, adblockList, unknown };

// The format of a list from its bytes: the filter-file header, an
// "[Adblock" first line, or which of hosts and adblock lines the first
// lines that are either hold more of.
ListFormat detectListFormat(const char* data, size_t size);

// What an import did.
struct ImportReport {
    ListFormat format = ListFormat::unknown;
    int added = 0;              // rules new to the list
    int present = 0;            // rules the list already held (or the file repeated)
    int exceptionRemoved = 0;   // imported rules left out for an exception naming their host
    unsigned skipped[kSkipReasons] = {};
    bool complete = true;       // false: a filter file's reading stopped at a damaged block
};

// The text for a list that is none of the three formats.
extern const char kNotARuleList[];

// Adds the rules of `data` that `list` does not hold yet at its head,
// calling `fn` (if given) for each. A block list is read whole before the
// first rule is added; a list of no known format raises
// FilterFileError(kNotARuleList) and changes nothing.
ImportReport importRuleList(const char* data, size_t size, FilterList& list,
                            HffAddedFn fn = nullptr, HffWindow hwnd = nullptr, uint32_t user = 0);

// The same for a file; a file that cannot be read raises FilterFileError
// (as loadHff does) and changes nothing.
ImportReport importRuleFile(const char* filename, FilterList& list, HffAddedFn fn = nullptr,
                            HffWindow hwnd = nullptr, uint32_t user = 0);

// The report for the user, one line each: the format, rules added, rules
// already present, exceptions, and each reason lines were skipped for.
std::vector<std::string> importReportLines(const ImportReport& report);
