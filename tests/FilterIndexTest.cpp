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
    // share lookup buckets and to be grouped the way a long list is.
    list->add("ads.example", PARTIAL, "", "banner/", ".gif");
    list->add("ADS.example", EXACT, "top.png", "", "");
    list->add("Ads.Example", PARTIAL, "", "", ".js");
    list->add("cdn-1.example", PARTIAL, "", "", "");
    list->add("", EXACT, "", "", "");
    list->add("x.example", EXACT, "", "", "");
    for (int i = 0; i < 5000; ++i)
        list->add(("filler" + std::to_string(i) + ".example").c_str(), PARTIAL, "", "f/", "");
    setActiveFilters(list);

    const char* hosts[] = {"ads.example", "ADS.EXAMPLE", "aDs.ExAmPlE", "ads.example.",
                           "ads.exampl", "cdn-1.example", "CDN-1.EXAMPLE", "cdn-2.example",
                           "", "x.example", "filler7.example", "FILLER4999.EXAMPLE",
                           "filler5000.example", "127.0.0.1"};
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

TEST(ActiveFilterIndex, DomainRulesAndManyPathsOnOneHostAnswerAsTheListDoes) {
    auto list = std::make_shared<FilterList>();
    list->add(".tracker.example", PARTIAL, "", "", "");
    list->add(".Cdn.example", PARTIAL, "", "ads/", "");
    list->add("cdn.example", EXACT, "top.gif", "", "");
    list->add(".", EXACT, "dot", "", "");
    // One host with many path rules: beginnings that nest, share a start
    // with different endings, and exact paths around them.
    const char* starts[] = {"a", "ab", "abc", "abd", "b/", "b/c/", "", "zz", "ab"};
    const char* ends[] = {"", ".gif", "", ".js", "", "x", ".png", "", ".css"};
    for (size_t k = 0; k < sizeof starts / sizeof *starts; ++k)
        list->add("many.example", PARTIAL, "", starts[k], ends[k]);
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        list->add("many.example", EXACT, ("p/" + n).c_str(), "", "");
        list->add("many.example", PARTIAL, "", ("q/" + n + "/").c_str(), ".gif");
    }
    setActiveFilters(list);

    const char* hosts[] = {"tracker.example", "x.TRACKER.example", "nottracker.example",
                           "tracker.example.", "example", "cdn.example", "a.b.cdn.example",
                           "many.example", "MANY.example", "x.many.example", "", ".", "a."};
    const char* paths[] = {"", "a", "abc", "abd.js", "abx.css", "ab.png", "b/c/dx", "b/c/d",
                           "zz9", "p/17", "p/170", "q/42/i.gif", "q/42/i.png", "q/4/x.gif",
                           "ads/1", "top.gif", "dot", "c"};
    int matched = 0, missed = 0;
    for (const char* h : hosts)
        for (const char* p : paths) {
            int expected = list->matchFilters(h, p);
            (expected ? matched : missed) += 1;
            EXPECT_EQ(expected, matchActiveFilters(h, p)) << "host '" << h << "' path '" << p << "'";
        }
    EXPECT_GT(matched, 30);
    EXPECT_GT(missed, 30);
    releaseActiveFilters();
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
