// Inputs the fuzz targets found, kept as cases of their own so the faults
// they showed stay mended on every build (the same bytes are also in the
// fuzzers' seed corpora).
#include <gtest/gtest.h>

#include <string>

#include "filters/Filter.h"
#include "filters/FilterFile.h"

namespace {

std::string rulesText(const FilterList& list) {
    std::string out;
    for (const Filter* r = list.f; r; r = r->next)
        out += std::string(r->pathType == EXACT ? "E|" : "P|") + r->name + "|" + r->exact + "|" +
               r->start + "|" + r->end + ";";
    return out;
}

}  // namespace

// A value cut at a NUL byte must not keep the spaces before the NUL: the
// next write and read would drop them and change the rule.
TEST(ParserFindings, FilterValueCutAtNulWritesAndReadsBackUnchanged) {
    static const char bytes[] =
        "Hushnet Filter File 0\r\n\r\nexact=1\r\nhost=h \0x\r\npathExact=a b \0tail  \r\n"
        "pathStart=\r\npathEnd=\r\n";
    std::string file(bytes, sizeof bytes - 1);
    FilterList list;
    ASSERT_EQ(1, parseHff(file.data(), file.size(), list).added);
    EXPECT_EQ("E|h|a b||;", rulesText(list));

    std::string written = formatHff(list);
    FilterList back;
    HffParse again = parseHff(written.data(), written.size(), back);
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(rulesText(list), rulesText(back));
    EXPECT_EQ(0, parseHff(written.data(), written.size(), list).added);
}
