#include <gtest/gtest.h>

#include "app/shell/HostField.h"

namespace {

struct SplitCase {
    const char* text;
    int selStart, selEnd;
    bool stripped, hasPath;
    const char* host;
    const char* path;
    int newStart, newEnd;
};

const SplitCase kSplits[] = {
    // Pasted with the caret at the end.
    {"http://a.example/ads/x.gif", 26, 26, true, true, "a.example", "ads/x.gif", 9, 9},
    {"a.example/ads/", 14, 14, false, true, "a.example", "ads/", 9, 9},
    {"a.example/", 10, 10, false, true, "a.example", "", 9, 9},
    {"a.example", 9, 9, false, false, "a.example", "", 9, 9},
    {"", 0, 0, false, false, "", "", 0, 0},
    // "/" and "http:/" in any mix, as often as they come.
    {"//http://http:/h", 16, 16, true, false, "h", "", 1, 1},
    {"/h", 2, 2, true, false, "h", "", 1, 1},
    {"/h", 0, 1, true, false, "h", "", 0, 0},  // the selection does not go below 0
    {"http:", 5, 5, false, false, "http:", "", 5, 5},
    // Case-sensitive: not a scheme, so the text up to the slash is the host.
    {"HTTP://h/p", 10, 10, false, true, "HTTP:", "/h/p", 5, 5},
    {"https://h/p", 11, 11, false, true, "https:", "/h/p", 6, 6},
    // A selection inside the host stays where it was.
    {"http://host/p", 8, 10, true, true, "host", "p", 1, 3},
    // A domain rule's host, typed as the list shows it or as it is kept.
    {"http://*.a.example/ads/", 23, 23, true, true, ".a.example", "ads/", 10, 10},
    {"*.a.example", 11, 11, true, false, ".a.example", "", 10, 10},
    {".a.example", 10, 10, false, false, ".a.example", "", 10, 10},
    {"*a.example", 10, 10, false, false, "*a.example", "", 10, 10},
};

TEST(HostField, UrlSplitting) {
    for (const SplitCase& c : kSplits) {
        SCOPED_TRACE(c.text);
        HostFieldSplit s = splitHostField(c.text, c.selStart, c.selEnd);
        EXPECT_EQ(s.stripped, c.stripped);
        EXPECT_EQ(s.hasPath, c.hasPath);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.selStart, c.newStart);
        EXPECT_EQ(s.selEnd, c.newEnd);
    }
}

struct SlashCase {
    const char* text;
    int selStart, selEnd;
    bool empties;
};

const SlashCase kSlashes[] = {
    {"", 0, 0, true},
    {"h", 1, 1, true},
    {"http", 4, 4, true},
    {"http:", 5, 5, true},  // the first "/" of http://
    {"http:x", 5, 6, true},  // before the selection: "http:", the selection ends at the end
    {"Http:", 5, 5, false},
    {"ht", 2, 2, true},
    {"hx", 2, 2, false},
    {"a.example", 9, 9, false},  // after a host: on to the path
    {"http:", 3, 3, false},      // the caret not at the end
    {"abc", 0, 3, true},         // everything selected: nothing before it
    {"abc", 1, 3, false},
};

TEST(HostField, SlashKey) {
    for (const SlashCase& c : kSlashes) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.selStart << "-" << c.selEnd);
        EXPECT_EQ(slashEmptiesHostField(c.text, c.selStart, c.selEnd), c.empties);
    }
}

}  // namespace

