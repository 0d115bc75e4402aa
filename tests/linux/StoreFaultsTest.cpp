// The Linux settings store and filter files when things go wrong: damaged
// files (and what the fuzz targets found in them), a full disk and a
// read-only folder during a save, and a process killed in the middle of
// one. The file that was there before stays whole and readable.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/RegFileFormat.h"
#include "platform/posix/RegTree.h"

namespace {

const std::vector<std::string> kX = {"HKEY_CURRENT_USER", "Software", "X"};

}  // namespace

// A value name may hold a line break (the reader takes "\n" in quotes);
// the writer must not put it into the file as it is, where it would end
// the line and let the rest of the name read as a section of its own.
TEST(StoreFaults, LineBreakInAValueNameRewritesAsAnEscape) {
    const std::string file =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"po\\nrt\"=dword:00000001\r\n"
        "\"x\\n[HKEY_CURRENT_USER\\\\Injected]\"=\"v\"\r\n";
    regfile::Tree tree;
    ASSERT_TRUE(regfile::parse(file, &tree));
    const regfile::Node* key = tree.find(kX);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->findValue("po\nrt"));
    ASSERT_TRUE(key->findValue("x\n[HKEY_CURRENT_USER\\Injected]"));

    std::string written = regfile::serialise(tree);
    regfile::Tree back;
    ASSERT_TRUE(regfile::parse(written, &back));
    EXPECT_FALSE(back.find({"HKEY_CURRENT_USER", "Injected"}));
    key = back.find(kX);
    ASSERT_TRUE(key);
    EXPECT_EQ(2u, key->values.size());
    EXPECT_TRUE(key->findValue("po\nrt"));
    EXPECT_EQ(written, regfile::serialise(back));
}
