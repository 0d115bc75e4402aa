// The filter storage against the store each build really uses: the REGEDIT4
// file store on Linux (a scratch file, see support/TestEnv), the registry of
// the throwaway Wine prefix on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filters/Filter.h"
#include "filters/FilterFile.h"
#include "filters/FilterStore.h"
#include "platform/Registry.h"
#include "settings/Settings.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// The tests open this key directly, so that what a save left behind is checked apart from what
// loadFilterStore reads.
const char kFiltersKey[] = "Software\\Larkspire\\Hushnet\\filters";

// Subkey names in sorted order, so that expectations don't depend on the order of enumeration. An
// absent key and a key without subkeys both give an empty vector.
std::vector<std::string> subkeys() {
    std::vector<std::string> names;
    reg::Key filters;
    if (!filters.open(kFiltersKey)) return names;
    char name[512];
    for (uint32_t i = 0; filters.enumKey(i, name, sizeof name); ++i) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Tells an absent key from an empty one, which subkeys() cannot.
bool filtersKeyExists() {
    reg::Key filters;
    return filters.open(kFiltersKey);
}

// Brings the store to a state with neither rules nor a stored file name. The subkeys go first and
// the filters key itself after them, once the inner scope has closed it. subkeys() gathers the
// names before the first deletion, so no index shifts during the enumeration.
void clearStorage() {
    {
        reg::Key filters;
        if (filters.create(kFiltersKey))
            for (const std::string& name : subkeys()) filters.deleteKey(name.c_str());
    }
    reg::Key settings;
    ASSERT_TRUE(settings.create(kSettingsKey));
    settings.deleteKey("filters");
    settings.deleteValue("filterFile");
}

// Sets only the stored value; filterFile and the active rules follow at the next
// loadFilterStore(). An empty value selects registry mode, while an absent one selects the default
// file.
void storeFilterFile(const std::string& value) {
    reg::Key settings;
    ASSERT_TRUE(settings.create(kSettingsKey));
    ASSERT_TRUE(settings.writeText("filterFile", value.c_str()));
}

// Gives "<missing>" when the settings key cannot be opened, which keeps that case apart from the
// empty text stored in registry mode.
std::string storedFilterFile() {
    reg::Key settings;
    char buf[256] = "<missing>";
    if (settings.open(kSettingsKey)) settings.readText("filterFile", buf, sizeof buf);
    return buf;
}

// The active rules as sorted "E|host|exact|start|end" texts.
std::vector<std::string> activeRules() {
    std::vector<std::string> out;
    // Holding the snapshot in a local keeps the rules alive while the raw next pointers are
    // walked.
    auto list = currentFilters();
    for (const Filter* r = list->f; r; r = r->next)
        out.push_back(std::string(r->pathType == EXACT ? "E|" : "P|") + r->name + "|" + r->exact +
                      "|" + r->start + "|" + r->end);
    // Sorting leaves the order of rules out of the comparison, but identical rules still appear as
    // often as the list holds them.
    std::sort(out.begin(), out.end());
    return out;
}

// The path texts are std::string so that a test can pass generated ones, such as 512 characters;
// host is only borrowed for the call to activate().
struct R {
    const char* host;
    PathType type;
    std::string exact, start, end;
};

// Puts the rules in force without storing them; a test calls saveFilterStore() for that. Since
// add() inserts at the head, the list runs in reverse of the order written.
void activate(const std::vector<R>& rules) {
    auto list = std::make_unique<FilterList>();
    for (const R& r : rules) list->add(r.host, r.type, r.exact.c_str(), r.start.c_str(), r.end.c_str());
    setActiveFilters(std::move(list));
}

// Binary mode keeps each CR LF as it is, so files compare byte by byte. A file that cannot be
// opened reads as empty.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// One rule block in file form, led by a blank line. Type "1", host "good" and exact "x" give
// exact=1, host=good, pathExact=x and two empty partial texts.
std::string hffBlock(const char* type, const char* host, const char* exact) {
    return std::string("\r\nexact=") + type + "\r\nhost=" + host + "\r\npathExact=" + exact +
           "\r\npathStart=\r\npathEnd=\r\n";
}

// Gives each test an empty store and scratch folders. The program path, filterFile and the active
// list belong to the whole process, so TearDown puts back the first two and releases the third.
class FilterStore : public testing::Test {
protected:
    void SetUp() override {
        savedProgram = gfullfilename;
        savedFilterFile = filterFile;
        clearStorage();
        work = fs::temp_directory_path() /
               ("hushnet-store-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short may have left this folder behind, and old files in it would
        // change the results.
        fs::remove_all(work);
        fs::create_directories(work / "prog");
        // The program "lives" in a scratch folder of its own.
        recordProcessFacts((work / "prog" / "hushnet.exe").string().c_str());
#ifdef _WIN32
        defaultFolder = work / "prog";
#else
        // Here relative names resolve beside the store's own file, not beside the program.
        defaultFolder = fs::path(reg::storePath()).parent_path();
#endif
        // The default folder can lie outside work, so removing work alone would not clear these
        // files.
        removeDefaultFiles();
    }
    void TearDown() override {
        removeDefaultFiles();
        fs::remove_all(work);
        clearStorage();
        recordProcessFacts(savedProgram.c_str());
        snprintf(filterFile, sizeof filterFile, "%s", savedFilterFile.c_str());
        releaseActiveFilters();
    }
    // fs::remove only returns false for a file that isn't there, so this can run both before and
    // after a test.
    void removeDefaultFiles() {
        fs::remove(defaultFolder / "_hushnet.hff");
        fs::remove(defaultFolder / "_hushnet.hff.bak");
    }

    std::string savedProgram, savedFilterFile;
    fs::path work, defaultFolder;
};

TEST_F(FilterStore, FirstRunUsesDefaultFileWhichFirstSaveCreates) {
    // Both the name and the rule are planted so that the load has to replace them; with empty ones
    // the checks below would prove nothing.
    snprintf(filterFile, sizeof filterFile, "%s", "leftover.hff");
    activate({{"stale", EXACT, "", "", ""}});
    loadFilterStore();
    EXPECT_STREQ("_hushnet.hff", filterFile);
    EXPECT_TRUE(activeRules().empty());
    EXPECT_EQ((defaultFolder / "_hushnet.hff").string(), filterFilePath());

    activate({{"ads.example", PARTIAL, "", "img/", ".gif"}, {"h", EXACT, "a", "", ""}});
    ASSERT_TRUE(saveFilterStore()) << filterStoreError();
    EXPECT_STREQ("", filterStoreError());
    EXPECT_TRUE(fs::is_regular_file(defaultFolder / "_hushnet.hff"));
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(work / "prog" / "_hushnet.hff"));  // not beside the program
#endif
    // No name was stored before the save, so the save itself has recorded the default one.
    EXPECT_EQ("_hushnet.hff", storedFilterFile());
    EXPECT_FALSE(filtersKeyExists());

    std::vector<std::string> saved = activeRules();
    // Emptying the active list first means that the rules compared below can only have come from
    // the file.
    releaseActiveFilters();
    loadFilterStore();
    EXPECT_EQ(saved, activeRules());
}

TEST_F(FilterStore, FileModeKeepsIdenticalRulesOnceAndRemovesRegistryRules) {
    std::string file = (work / "mine.hff").string();
    storeFilterFile("");
    loadFilterStore();
    // This first save leaves a rule in the registry, so that the later save in file mode has
    // something to remove.
    activate({{"h", EXACT, "x", "", ""}});
    ASSERT_TRUE(saveFilterStore());  // registry form present now
    ASSERT_FALSE(subkeys().empty());

    storeFilterFile(file);
    loadFilterStore();
    EXPECT_EQ(file, filterFile);
    // The registry still holds the rule for h at this point, yet it is not used in place of the
    // absent file.
    EXPECT_TRUE(activeRules().empty());  // no file yet
    // Three rules go in and two come back: the second E|h|x is dropped, while the rule with an
    // empty host is kept.
    activate({{"h", EXACT, "x", "", ""}, {"h", EXACT, "x", "", ""}, {"", PARTIAL, "", "", ""}});
    ASSERT_TRUE(saveFilterStore()) << filterStoreError();
    EXPECT_FALSE(filtersKeyExists());
    EXPECT_EQ(file, storedFilterFile());

    loadFilterStore();
    EXPECT_EQ((std::vector<std::string>{"E|h|x||", "P||||"}), activeRules());
}

// Subkeys are named after the host, and seven rules must give seven names. The three rules for h
// become "h", "h 1" and "h 2", and the empty host becomes " 1". A backslash, which separates
// levels in a key path, turns into a slash, and a tab into an underscore.
TEST_F(FilterStore, RegistryModeNamesSubkeysAndKeepsEveryRule) {
    storeFilterFile("");
    loadFilterStore();
    EXPECT_STREQ("", filterFile);
    activate({{"h", EXACT, "a", "", ""},
              {"h", PARTIAL, "", "s", "e"},
              {"h", EXACT, "a", "", ""},
              {"", EXACT, "", "", ""},
              {"back\\slash", EXACT, "p", "q", "r"},
              {"tab\there", EXACT, "", "", ""},
              {"other", PARTIAL, "unused", "", ""}});
    ASSERT_TRUE(saveFilterStore()) << filterStoreError();
    EXPECT_EQ((std::vector<std::string>{" 1", "back/slash", "h", "h 1", "h 2", "other", "tab_here"}),
              subkeys());
    EXPECT_EQ("", storedFilterFile());  // written back, empty
    EXPECT_FALSE(fs::exists(defaultFolder / "_hushnet.hff"));

    std::vector<std::string> saved = activeRules();
    releaseActiveFilters();
    loadFilterStore();
    // The hosts return with their backslash and tab, so they are read from the stored value and
    // not from the altered subkey name. Both identical rules for h survive, unlike in file mode.
    EXPECT_EQ(saved, activeRules());

    // A second save replaces the subkeys rather than adding to them.
    activate({{"only", EXACT, "", "", ""}});
    ASSERT_TRUE(saveFilterStore());
    EXPECT_EQ((std::vector<std::string>{"only"}), subkeys());
}

// One subkey written by hand. A null text or an exact of -1 leaves that value out altogether,
// which differs from storing it empty.
struct HandMade {
    const char* name;
    const char* host;  // null: value missing
    int exact;         // -1: value missing
    const char* pathExact;
    const char* pathStart;
    const char* pathEnd;
};

// Every rule needs host and exact. A non-zero exact also needs pathExact, and zero needs both
// pathStart and pathEnd. Texts that the type doesn't use may be absent and read as empty, so three
// of the eight subkeys load.
TEST_F(FilterStore, SubkeysWithoutRequiredValuesAreSkipped) {
    storeFilterFile("");
    const HandMade made[] = {
        {"no host", nullptr, 1, "a", "", ""},
        {"no exact", "h", -1, "a", "", ""},
        {"exact without pathExact", "h", 1, nullptr, "", ""},
        {"partial without pathStart", "h", 0, "", nullptr, "e"},
        {"partial without pathEnd", "h", 0, "", "s", nullptr},
        {"partial without pathExact", "p", 0, nullptr, "s", "e"},
        {"exact without the partial texts", "x", 1, "a", nullptr, nullptr},
        {"exact as any non-zero", "n", 7, "b", "", ""},
    };
    {
        reg::Key filters;
        ASSERT_TRUE(filters.create(kFiltersKey));
        for (const HandMade& m : made) {
            reg::Key k;
            ASSERT_TRUE(k.create(filters, m.name));
            if (m.host) k.writeText("host", m.host);
            if (m.exact >= 0) k.writeDword("exact", (uint32_t)m.exact);
            if (m.pathExact) k.writeText("pathExact", m.pathExact);
            if (m.pathStart) k.writeText("pathStart", m.pathStart);
            if (m.pathEnd) k.writeText("pathEnd", m.pathEnd);
        }
    }
    loadFilterStore();
    EXPECT_EQ((std::vector<std::string>{"E|n|b||", "E|x|a||", "P|p||s|e"}), activeRules());
}

// A host reads back up to 255 characters and a path up to 511. One character more makes the value
// count as missing: that drops the rule if its type needs the value, and otherwise leaves the text
// empty, as in "optional".
TEST_F(FilterStore, LongValuesAreWrittenButDoNotReadBack) {
    storeFilterFile("");
    loadFilterStore();
    std::string host255(255, 'a'), host256(256, 'b'), path511(511, 'p'), path512(512, 'q');
    activate({{host255.c_str(), EXACT, path511, "", ""},
              {host256.c_str(), EXACT, "", "", ""},
              {"required", EXACT, path512, "", ""},
              {"optional", PARTIAL, path512, "s", "e"},
              {"after", EXACT, "", "", ""}});
    // The save still succeeds, because the limits apply only to reading.
    ASSERT_TRUE(saveFilterStore()) << filterStoreError();
    loadFilterStore();
    EXPECT_EQ((std::vector<std::string>{"E|" + host255 + "|" + path511 + "||", "E|after|||",
                                        "P|optional||s|e"}),
              activeRules());

    // A stored file name that does not fit reads as missing.
    storeFilterFile(std::string(256, 'f'));
    loadFilterStore();
    // A name too long to read selects the default file, not registry mode, which needs a stored
    // empty text.
    EXPECT_STREQ("_hushnet.hff", filterFile);
}

TEST_F(FilterStore, DamagedFileIsCopiedToBakBeforeTheFirstSave) {
    fs::path file = work / "damaged.hff";
    // The middle block ends after its host line. Loading keeps what came before it and stops
    // there, so "later" is lost although its own block is whole.
    std::string original = "Hushnet Filter File 0\r\n" + hffBlock("1", "good", "x") +
                           "\r\nexact=1\r\nhost=broken\r\n" + hffBlock("1", "later", "y");
    put(file, original);
    storeFilterFile(file.string());
    loadFilterStore();
    EXPECT_EQ((std::vector<std::string>{"E|good|x||"}), activeRules());

    ASSERT_TRUE(saveFilterStore()) << filterStoreError();
    // The save writes only the rules that were loaded, so the copy is the one place where the
    // other blocks remain.
    EXPECT_EQ(original, contents(work / "damaged.hff.bak"));
    FilterList back;
    EXPECT_EQ(1, loadHff(nullptr, back, file.string().c_str(), nullptr, 0));

    // Only the first save keeps a copy; the file is sound from then on.
    fs::remove(work / "damaged.hff.bak");
    ASSERT_TRUE(saveFilterStore());
    EXPECT_FALSE(fs::exists(work / "damaged.hff.bak"));

    // A file that is no filter file at all is kept too; a sound one is not.
    put(file, "not rules\r\n");
    loadFilterStore();
    ASSERT_TRUE(saveFilterStore());
    EXPECT_EQ("not rules\r\n", contents(work / "damaged.hff.bak"));
    fs::remove(work / "damaged.hff.bak");
    // The file now holds what the save above wrote, so this load finds it sound and the next save
    // makes no copy.
    loadFilterStore();
    ASSERT_TRUE(saveFilterStore());
    EXPECT_FALSE(fs::exists(work / "damaged.hff.bak"));
}

TEST_F(FilterStore, UnwritableFileIsReportedAndLeavesOldFile) {
    // The parent folder doesn't exist, and saving is expected to fail rather than create it.
    std::string file = (work / "missing-folder" / "x.hff").string();
    storeFilterFile(file);
    loadFilterStore();
    activate({{"h", EXACT, "", "", ""}});
    EXPECT_FALSE(saveFilterStore());
    EXPECT_STREQ("Failed to create file", filterStoreError());

    // A folder in the file's place stays as it is.
    fs::create_directories(work / "taken.hff" / "inner");
    storeFilterFile((work / "taken.hff").string());
    loadFilterStore();
    activate({{"h", EXACT, "", "", ""}});
    EXPECT_FALSE(saveFilterStore());
    EXPECT_TRUE(fs::is_directory(work / "taken.hff" / "inner"));
    EXPECT_FALSE(fs::exists(work / "taken.hff.bak"));
}

TEST_F(FilterStore, RelativeNamesResolveWithoutChangingTheCurrentFolder) {
    // The current folder is shared by the whole process, so resolving a name must not change it,
    // even for a moment that ends in a wrong restore.
    fs::path before = fs::current_path();
    // Set directly without a load: filterFilePath() works from the present value of filterFile at
    // each call.
    snprintf(filterFile, sizeof filterFile, "%s", "sub.hff");
#ifdef _WIN32
    EXPECT_EQ((work / "prog" / "sub.hff").string(), filterFilePath());
    recordProcessFacts("C:\\hushnet.exe");  // a root folder keeps its separator
    EXPECT_EQ("C:\\sub.hff", filterFilePath());
    // Either slash ends the program's folder, but the name is joined on with a backslash.
    recordProcessFacts("D:/tools/hushnet.exe");
    EXPECT_EQ("D:/tools\\sub.hff", filterFilePath());
    snprintf(filterFile, sizeof filterFile, "%s", "E:\\rules\\x.hff");
    EXPECT_EQ("E:\\rules\\x.hff", filterFilePath());
#else
    EXPECT_EQ((defaultFolder / "sub.hff").string(), filterFilePath());
    snprintf(filterFile, sizeof filterFile, "%s", "/abs/x.hff");
    EXPECT_EQ("/abs/x.hff", filterFilePath());
#endif
    // An empty name means registry mode and must give an empty path, not the bare folder.
    filterFile[0] = 0;
    EXPECT_EQ("", filterFilePath());
    EXPECT_EQ(before, fs::current_path());
}

}  // namespace
