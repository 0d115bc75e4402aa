// The list in force is matched through a lookup by host made when it is
// published; it must give exactly the answers of matchFilters on the list.
#include <gtest/gtest.h>

#include <string>

#include "filters/Filter.h"

namespace {

TEST(ActiveFilterIndex, AnswersAsTheListDoesForEveryHostAndPath) {
    auto list = std::make_shared<FilterList>();
    // Several rules per host, hosts differing only in letter case, a host
    // with digits and dashes, an empty host, and enough filler rules to
    // share lookup buckets.
    list->add("ads.example", PARTIAL, "", "banner/", ".gif");
    list->add("ADS.example", EXACT, "top.png", "", "");
    list->add("Ads.Example", PARTIAL, "", "", ".js");
    list->add("cdn-1.example", PARTIAL, "", "", "");
    list->add("", EXACT, "", "", "");
    list->add("x.example", EXACT, "", "", "");
    for (int i = 0; i < 500; ++i)
        list->add(("filler" + std::to_string(i) + ".example").c_str(), PARTIAL, "", "f/", "");
    setActiveFilters(list);

    const char* hosts[] = {"ads.example", "ADS.EXAMPLE", "aDs.ExAmPlE", "ads.example.",
                           "ads.exampl", "cdn-1.example", "CDN-1.EXAMPLE", "cdn-2.example",
                           "", "x.example", "filler7.example", "FILLER499.EXAMPLE",
                           "filler500.example", "127.0.0.1"};
    const char* paths[] = {"", "banner/1.gif", "banner/1.GIF", "top.png", "top.png?x",
                           "a/b.js", "f/x", "f", "index.html"};
    int matched = 0;
    for (const char* h : hosts)
        for (const char* p : paths) {
            int expected = list->matchFilters(h, p);
            matched += expected;
            EXPECT_EQ(expected, matchActiveFilters(h, p)) << "host '" << h << "' path '" << p << "'";
        }
    EXPECT_GT(matched, 10);  // the grid exercises matches, not only misses
    releaseActiveFilters();
    EXPECT_EQ(0, matchActiveFilters("ads.example", "banner/1.gif"));
}

TEST(ActiveFilterIndex, NothingPublishedMatchesNothing) {
    releaseActiveFilters();
    EXPECT_EQ(0, matchActiveFilters("h", ""));
    EXPECT_EQ(0, matchActiveFilters(nullptr, nullptr));
    setActiveFilters(std::make_shared<FilterList>());
    EXPECT_EQ(0, matchActiveFilters("h", "x"));
    releaseActiveFilters();
}

}  // namespace
