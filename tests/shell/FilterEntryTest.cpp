// The command line lists, numbers and removes rules in the Filters page's
// sorted order from the packed list; that order must be the page's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/FilterEntry.h"
#include "filters/RuleTable.h"

namespace {

TEST(FilterEntryOrder, PackedListSortsNumbersAndShowsAsTheFilterListDoes) {
    FilterList list;
    std::string longPath(1100, 'p');  // the entry text is cut at 1023 characters
    list.add("b.example", EXACT, "x", "", "");
    list.add("B.example", EXACT, "x", "", "");  // same text but for case
    list.add("ab.example", PARTIAL, "", "", "");
    list.add("a[b.example", PARTIAL, "", "", "");  // '[' sorts after the letters
    list.add("aZ.example", PARTIAL, "", "", "");
    list.add(".ads.example", PARTIAL, "", "", "");  // shown as *.ads.example
    list.add("s.example", EXACT, "a ... b", "", "");  // the text of the rule below
    list.add("s.example", PARTIAL, "", "a", "b");
    list.add("l.example", EXACT, (longPath + "1").c_str(), "", "");  // equal once cut
    list.add("l.example", EXACT, (longPath + "0").c_str(), "", "");
    list.add("r.example", EXACT, "same", "", "");  // a repeat keeps its place
    list.add("r.example", EXACT, "same", "", "");
    RuleTable table = ruleTableOf(list);

    std::vector<const Filter*> expected;
    for (const FilterRow& row : sortedRows(list)) expected.push_back(row.rule);
    std::vector<const Filter*> byIndex;
    for (const Filter* r = list.f; r; r = r->next) byIndex.push_back(r);
    SortedEntries sorted = sortedEntries(table);
    ASSERT_EQ(expected.size(), sorted.order.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        size_t rule = sorted.order[k];
        EXPECT_EQ(expected[k], byIndex[rule]) << "place " << k;
        EXPECT_EQ(filterEntryText(*byIndex[rule]), sorted.text(rule));
        EXPECT_EQ(filterEntryText(*byIndex[rule]), filterEntryText(table[rule]));
    }
    // A rule's number without sorting: its place in that order (repeats
    // aside, which share one).
    for (size_t k = 0; k < sorted.order.size(); ++k) {
        if (std::string(table[sorted.order[k]].name) != "r.example") {
            EXPECT_EQ(int(k + 1), entryNumber(table, sorted.order[k])) << sorted.text(sorted.order[k]);
        }
    }
    EXPECT_EQ("http://*.ads.example/ ... ", sorted.text(sorted.order[0]));
}

}  // namespace
