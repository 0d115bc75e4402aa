// How a rule is shown to the user: the URL-like entry text of the Filters
// page's sorted list, and that sorted order (which the command line numbers
// its listing by, so numbers match what the page shows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/Filter.h"
#include "filters/RuleTable.h"

// "http://host/exact" for an EXACT rule, "http://host/start ... end" for a
// PARTIAL one; at most 1023 characters. A domain rule (host ".example.com")
// shows its host as "*.example.com".
std::string filterEntryText(const Filter& rule);
std::string filterEntryText(const RuleView& rule);

// The order of the sorted list: entry texts `aText` and `bText` (of rules
// `a` and `b`) compared without regard to ASCII letter case, then exactly,
// then by the rules' remaining texts.
bool entryBefore(const std::string& aText, const Filter& a, const std::string& bText,
                 const Filter& b);
bool entryBefore(const std::string& aText, const RuleView& a, const std::string& bText,
                 const RuleView& b);

// The sorted list of a packed table, without a Filter or a string per rule.
struct SortedEntries {
    std::vector<uint32_t> order;  // table indexes in the sorted list's order
    std::string texts;            // every rule's entry text, in table order
    std::vector<uint32_t> at;     // where rule k's text begins in `texts`; one more at the end
    std::string text(size_t rule) const;
};
SortedEntries sortedEntries(const RuleTable& table);

// Where rule `rule` of `table` stands in the sorted list, 1 up, found
// without sorting: one more than the rules whose entries come before it.
int entryNumber(const RuleTable& table, size_t rule);

// One entry of the sorted list: the rule and the text its entry shows.
struct FilterRow {
    Filter* rule;
    std::string text;
};

// `rows` put in the order of entryBefore (equal entries keep their order).
void sortRows(std::vector<FilterRow>& rows);

// Every rule of `list` with its entry text, in the sorted list's order: the
// order of the entry texts, compared without regard to ASCII letter case as
// a sorted list box does; equal texts keep a fixed order given by their
// remaining texts.
std::vector<FilterRow> sortedRows(FilterList& list);
