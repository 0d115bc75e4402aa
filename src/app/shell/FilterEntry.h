// How a rule is shown to the user: the URL-like entry text of the Filters
// page's sorted list, and that sorted order (which the command line numbers
// its listing by, so numbers match what the page shows).
#pragma once

#include <string>
#include <vector>

#include "filters/Filter.h"

// "http://host/exact" for an EXACT rule, "http://host/start ... end" for a
// PARTIAL one; at most 1023 characters. A domain rule (host ".example.com")
// shows its host as "*.example.com".
std::string filterEntryText(const Filter& rule);

// The order of the sorted list: entry texts `aText` and `bText` (of rules
// `a` and `b`) compared without regard to ASCII letter case, then exactly,
// then by the rules' remaining texts.
bool entryBefore(const std::string& aText, const Filter& a, const std::string& bText,
                 const Filter& b);

// The rules of `list` in the order of their entry texts, compared without
// regard to ASCII letter case as a sorted list box does; equal texts keep a
// fixed order given by their remaining texts.
std::vector<const Filter*> sortedFilters(const FilterList& list);

// One entry of the sorted list: the rule and the text its entry shows.
struct FilterRow {
    Filter* rule;
    std::string text;
};

// `rows` put in the order of entryBefore (equal entries keep their order).
void sortRows(std::vector<FilterRow>& rows);

// Every rule of `list` with its entry text, in the sorted list's order.
std::vector<FilterRow> sortedRows(FilterList& list);
