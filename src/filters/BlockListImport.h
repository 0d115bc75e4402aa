// Importing a file of rules: a filter file (.hff) adds own rules; a hosts
// file or an adblock-style list is read as a block list and kept as one (a
// list is matched as it is written, with its exceptions and options, which
// own rules cannot express). What the Filters page's Merge... and
// `hushnet filters import` both do.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "filters/BlockLists.h"
#include "filters/FilterFile.h"

enum class ListFormat { filterFile, hostsFile, adblockList, unknown };

// The format of a list from its bytes: the filter-file header, else what
// the list reader makes of it (unknown: it refuses them).
ListFormat detectListFormat(const char* data, size_t size);

// What an import did.
struct ImportReport {
    ListFormat format = ListFormat::unknown;
    int added = 0;              // own rules new to the list (a filter file)
    int present = 0;            // own rules the list already held (or the file repeated)
    bool complete = true;       // false: a filter file's reading stopped at a damaged block
    std::vector<std::string> refused;  // a filter file: why each rule left out was (a domain
                                       // rule for a public suffix), publicSuffixRuleRefusal's text
    ListReport listReport;      // a block list: what reading it found
    std::shared_ptr<const CompiledList> blockList;  // a block list: its rules, to keep as a list
};

// The text for bytes that are no filter file and no block list.
extern const char kNotARuleList[];

// A filter file: adds the rules `list` does not hold yet at its head,
// calling `fn` (if given) for each, as an added rule is stored (an IPv6
// host in its one written form; a domain rule for a public suffix left
// out and reported in `refused`). A block list: reads it into
// `blockList` and adds no own rule. Bytes of neither kind raise
// FilterFileError (kNotARuleList and why) and change nothing.
ImportReport importRuleList(const char* data, size_t size, FilterList& list,
                            HffAddedFn fn = nullptr, HffWindow hwnd = nullptr, uint32_t user = 0);

// The same for a file; a file that cannot be read raises FilterFileError
// (as loadHff does) and changes nothing.
ImportReport importRuleFile(const char* filename, FilterList& list, HffAddedFn fn = nullptr,
                            HffWindow hwnd = nullptr, uint32_t user = 0);

// The report for the user, one line each: the format, rules added and
// already present, or for a block list its rules and each reason lines
// were left out for.
std::vector<std::string> importReportLines(const ImportReport& report);
