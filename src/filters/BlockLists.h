// Block lists as the shared lists write them (adblock-style lines and hosts
// files), read into an immutable compiled form and matched as written, as a
// set of their own beside the user's own rules. A list is never converted
// into own rules: its exceptions, options and patterns keep their meaning.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Why a line of a list was left out. kListSkipReasonText gives each its
// text for a report, in this order. A line left out is never a rule.
enum ListSkipReason {
    kListSkipCosmetic,     // ## and kin: hides page elements, nothing a proxy sees
    kListSkipContent,      // $removeparam, $csp, $replace...: changes content
    kListSkipOption,       // an option this program cannot decide from a request
    kListSkipRegex,        // /regular expression/
    kListSkipNeverApplies, // $popup and other rules that can never apply here
    kListSkipBadPattern,   // a pattern that cannot match (or matches everything)
    kListSkipAddress,      // a hosts line that sends a name to a real address
    kListSkipLocalhost,    // localhost and the names every hosts file carries
    kListSkipBadName,      // a hosts name that is no host name
    kListSkipCancelled,    // cancelled by a $badfilter line
    kListSkipReasons
};
extern const char* const kListSkipReasonText[kListSkipReasons];

// What reading a list found.
struct ListReport {
    unsigned rules = 0;  // rules the compiled list holds (exceptions included)
    unsigned skipped[kListSkipReasons] = {};
    std::string refusal;  // why the source is no list: "" when usable
    bool hostsFile = false;
};

// The refusals readList gives, word for word.
extern const char kListEmpty[];   // "The list is empty"
extern const char kListBinary[];  // "Not a block list: the file holds binary data"
extern const char kListHtml[];    // "Not a block list: it is an HTML page"
extern const char kListNoRule[];  // "Not a block list: no line is a rule a proxy can apply"

// One list's rules, compiled for matching: immutable once read, shared by
// every holder (a list in force and its reader alike).
class CompiledList;

// Reads an adblock-style list or a hosts file (told apart by its content).
// Null, with `report.refusal` set, when the bytes are no list or hold no
// rule; otherwise the compiled rules, and `report` counts what was left out.
std::shared_ptr<const CompiledList> readList(const char* data, size_t size, ListReport& report);

// The number of rules of a compiled list (as its report gave).
unsigned listRuleCount(const CompiledList& list);

// How long a copy of the list stays fresh, from its "! Expires:" line
// ("4 days", "12 hours", "1 d"...), clamped to 1 hour .. 14 days; 96 when
// the list gives none.
unsigned listExpiresHours(const char* data, size_t size);

struct ListInForce {
    std::string name;  // shown in a verdict: what blocked a request
    std::shared_ptr<const CompiledList> rules;
};

// Puts a new set of lists and allowed sites (host names: the name and every
// name below it) in force, replacing the old set whole in one step. Callable
// from any thread; a request being decided finishes against the set it
// started with, and none waits for the swap.
void installLists(std::vector<ListInForce> lists, std::vector<std::string> allowedSites);
