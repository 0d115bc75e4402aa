// ASCII case folding, the one copy every layer uses: host names, settings
// store names, protocol words, and the order of the filter listings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/TextCase.h"

namespace {

TEST(TextCase, EqualityIgnoresOnlyAsciiLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Example.COM", "example.com", true},
        {"", "", true},
        {"a", "", false},
        {"abc", "abcd", false},
        {"[", "{", false},          // 0x5B and 0x7B differ by the case bit but are no letters
        {"@", "`", false},
        {"\xC4", "\xE4", false},    // Latin-1 letters are left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
        if (strlen(c.a) == strlen(c.b)) {
            EXPECT_EQ(equalsNoCase(c.a, c.b, strlen(c.a)), c.equal);
        }
    }
}

TEST(TextCase, OrderTakesLettersAsCapitals) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"apple", "APPLE", 0},
        {"apple", "Banana", -1},
        {"b", "A", 1},
        {"ab", "abc", -1},      // a text before a longer one it begins
        {"z", "_", -1},         // '_' sorts after every letter, as capitals decide
        {"Z", "[", -1},
        {"a", "\xE4", -1},      // bytes compare unsigned
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(compareNoCase(c.a, strlen(c.a), c.b, strlen(c.b)), c.order);
        EXPECT_EQ(compareNoCase(c.b, strlen(c.b), c.a, strlen(c.a)), -c.order);
    }
}

}  // namespace
