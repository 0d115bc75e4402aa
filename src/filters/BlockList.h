// What the block-list readers (hosts files, adblock-style lists) make of a
// list: the rules it maps onto, the hosts its exceptions name, and the
// lines it holds that this program cannot follow, counted by reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "filters/Filter.h"

// Why a line of a list was not imported. kSkipReasonText gives each one
// its text for the import report, in this order.
enum SkipReason {
    kSkipCosmetic,     // hides page elements: nothing a proxy sees
    kSkipException,    // @@ allows something again
    kSkipRegex,        // /regular expression/
    kSkipOptions,      // request types, pages, and other options
    kSkipNoHost,       // a pattern that names no host
    kSkipPattern,      // a host pattern with wildcards or separators a rule cannot express
    kSkipAddress,      // a hosts line that sends a name to a real address
    kSkipLocalhost,    // localhost and the names every hosts file carries
    kSkipBadName,      // not a host name
    kSkipTooLong,      // longer than a stored rule may be
    kSkipReasons
};
extern const char* const kSkipReasonText[kSkipReasons];

// One rule as a list gives it, before it joins a FilterList.
struct ListRule {
    std::string host;  // ".example.com" for a domain rule
    PathType type;
    std::string exact, start, end;
};

struct BlockListParse {
    std::vector<ListRule> rules;
    std::vector<std::string> exceptionHosts;  // hosts that exceptions name
    unsigned skipped[kSkipReasons] = {};
};

// Whether `name` is a host name a rule can hold: letters, digits, '-', '_'
// and dots (not first, not two in a row), at most the stored host length.
bool isListHostName(const char* name, size_t len);

// Calls `line(text, len)` for each line of `data` without its line end and
// without leading and trailing spaces and tabs.
template <typename Line>
void forEachListLine(const char* data, size_t size, Line line) {
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
        size_t b = at, e = end;
        while (b < e && (data[b] == ' ' || data[b] == '\t')) ++b;
        while (e > b && (data[e - 1] == ' ' || data[e - 1] == '\t')) --e;
        line(data + b, e - b);
        at = end + 1;
    }
}
