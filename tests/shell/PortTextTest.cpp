#include <gtest/gtest.h>

#include "app/shell/PortText.h"

namespace {

struct PortCase {
    const char* text;
    bool number;
    unsigned short expected;  // with 4321 as the value before
};

const PortCase kPorts[] = {
    {"8080", true, 8080},
    {"10080", true, 10080},
    {"99999", true, 34463},  // low 16 bits
    {"65535", true, 65535},
    {"65536", true, 0},
    {"123456789012", true, 0x1A14},  // longer than any field allows: still the low bits
    {"0", true, 0},
    {"  42", true, 42},
    {"12ab", true, 12},  // the leading number
    {"+7", true, 7},
    {"-1", true, 65535},
    {"", false, 4321},  // no number: the value stays
    {"abc", false, 4321},
    {"-", false, 4321},
    {" ", false, 4321},
};

TEST(PortText, ParsesLikeHu) {
    for (const PortCase& c : kPorts) {
        SCOPED_TRACE(c.text);
        unsigned short port = 4321;
        EXPECT_EQ(parsePortText(c.text, &port), c.number);
        EXPECT_EQ(port, c.expected);
    }
}

}  // namespace
