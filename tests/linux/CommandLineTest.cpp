// The Linux command line, run in-process against the scratch settings store
// that support/TestEnv points HUSHNET_REGISTRY at.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "app/linux/CommandLine.h"
#include "app/shell/ListUpdater.h"
#include "app/shell/Version.h"
#include "filters/BlockDecision.h"
#include "filters/Filter.h"
#include "filters/FilterFile.h"
#include "filters/FilterStore.h"
#include "filters/PublicSuffix.h"
#include "filters/RuleTable.h"
#include "platform/Registry.h"
#include "settings/Settings.h"

namespace fs = std::filesystem;

namespace {

// What one command left behind: its exit code and the text of each stream, kept apart so that a
// test can tell an answer from a complaint. A code of -1 says that the words named no command and
// the proxy is to be served.
struct Outcome {
    int rc;
    std::string out, err;
};

// Rewinds first because the command left the position at the end of what it wrote. The file is
// closed here, so each stream can be drained once; a tmpfile also disappears with its close.
std::string drain(FILE* f) {
    std::string text;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

// Builds the argument vector as main would get it: the program's name first, writable strings, and
// a null pointer after the last that is not counted. The pointers lead into args, which must not
// change once they are taken.
Outcome run(std::initializer_list<std::string> words) {
    std::vector<std::string> args = {"hushnet"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    int rc = runCommand((int)args.size(), argv.data(), out, err);
    return {rc, drain(out), drain(err)};
}

// Reads in binary so that comparisons are byte for byte, line ends included. A file that cannot be
// opened gives an empty string.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Goes from this source file up to tests/ and into tests/data, so the source tree has to be
// present where the tests run.
std::string sourceData(const char* name) {
    return (fs::path(__FILE__).parent_path().parent_path() / "data" / name).string();
}

// Gives each test an empty store and a work folder of its own. Commands of one test see each
// other's changes through the files, just as separate runs of the program would; nothing is meant
// to carry over to the next test.
class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        store = reg::storePath();
        folder = store.parent_path();
        // Cleaned here as well as in TearDown, because a run that was broken off leaves its files
        // behind. It must come before the work folder is made, since clean() deletes that folder
        // too.
        clean();
        work = folder / "work";
        fs::create_directories(work);
    }
    void TearDown() override {
        clean();
        // The commands run inside this process, so the loaded filters and the settings' globals
        // outlive the files and have to be reset separately.
        releaseActiveFilters();
        resetSettingsToBuiltIn();
    }
    // Deletes by fixed names beside whatever store is in force, so it must only run with the
    // scratch store. Removing something that is not there is no error for fs::remove.
    void clean() {
        fs::remove(store);
        fs::remove(folder / "_hushnet.hff");
        fs::remove(folder / "_hushnet.hff.bak");
        fs::remove_all(folder / "work");
        fs::remove_all(folder / "lists");
    }
    fs::path store, folder, work;
};

TEST_F(CommandLine, HelpVersionAndWordsThatNameNothing) {
    Outcome help = run({"--help"});
    EXPECT_EQ(0, help.rc);
    for (const char* part : {"filters list", "filters add HOST PATH", "filters remove N",
                             "filters import FILE", "filters export FILE.hff", "config get NAME",
                             "config set NAME VALUE", "--version", "SIGHUP", "viaType"})
        EXPECT_TRUE(has(help.out, part)) << part;
    EXPECT_EQ(-1, run({}).rc);  // no word: the proxy is served

    Outcome version = run({"--version"});
    EXPECT_EQ(0, version.rc);
    EXPECT_EQ("hushnet " HUSHNET_VERSION_TEXT "\n", version.out);
    EXPECT_EQ("", version.err);

    // Not a command: a hint naming the word, the usage, exit 2, nothing
    // started (the proxy would be -1).
    struct Wrong {
        std::initializer_list<std::string> words;
        const char* hint;
    };
    // A leading dash decides whether the hint speaks of an option or a command. In the last case
    // the escape byte must come out as the visible text \x1b, so that a mistyped word cannot drive
    // the terminal.
    for (const Wrong& w : {Wrong{{"typo"}, "no such command: \"typo\""},
                           Wrong{{"E0000"}, "no such command: \"E0000\""},
                           Wrong{{""}, "no such command: \"\""},
                           Wrong{{"-x"}, "no such option: \"-x\""},
                           Wrong{{"--port=9000"}, "no such option: \"--port=9000\""},
                           Wrong{{"--version", "x"}, "--version takes no further words: \"x\""},
                           Wrong{{"--help", "config"}, "--help takes no further words"},
                           Wrong{{"\x1b[2J"}, "\"\\x1b[2J\""}}) {
        Outcome r = run(w.words);
        // The hint has to be in the first line, ahead of the usage text.
        std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(2, r.rc) << first;
        EXPECT_TRUE(has(first, w.hint)) << first;
        EXPECT_TRUE(has(r.err, "\nUsage:\n  hushnet ")) << r.err;
        EXPECT_EQ("", r.out);
    }

    // Here the first word is a known command but the rest does not fit, which also ends with code
    // 2. Only the first entry spells out its type; the others take it over.
    for (auto words : {std::initializer_list<std::string>{"filters"}, {"filters", "bogus"},
                       {"filters", "add", "h"}, {"filters", "remove"}, {"config", "get"},
                       {"config", "set", "port"}, {"config", "frob", "x"}}) {
        Outcome r = run(words);
        EXPECT_EQ(2, r.rc) << *words.begin();
        EXPECT_TRUE(has(r.err, "usage")) << r.err;
    }
}

TEST_F(CommandLine, FiltersAddListRemoveThroughTheDefaultFile) {
    Outcome empty = run({"filters", "list"});
    EXPECT_EQ(0, empty.rc);
    EXPECT_TRUE(has(empty.out, "No filter rules.")) << empty.out;
    EXPECT_EQ("", empty.err);  // a missing file on the first run is no problem

    // The slash that begins a path is not kept: this rule and the "banner.gif" added further down
    // are the same one.
    Outcome a = run({"filters", "add", "zz.example", "/banner.gif"});
    EXPECT_EQ(0, a.rc) << a.err;
    EXPECT_TRUE(has(a.out, "http://zz.example/banner.gif")) << a.out;
    EXPECT_TRUE(has(a.out, "next connection")) << a.out;
    EXPECT_EQ(0, run({"filters", "add", "Ads.example", "img/ ... .gif"}).rc);
    EXPECT_EQ(0, run({"filters", "add", "ads.example", "x...?y"}).rc);
    EXPECT_EQ(0, run({"filters", "add", "b.example", "a...b...c"}).rc);

    // Stored in the default file beside the settings store.
    FilterList stored;
    // Reads the file itself, past the command line's own code, to show that the rules reached the
    // disk. The result is the number of rules.
    EXPECT_EQ(4, loadHff(nullptr, stored, (folder / "_hushnet.hff").string().c_str(), nullptr, 0));
    Outcome listed = run({"filters", "list"});
    // The listing is sorted by host and then by path, not by the order of adding; Ads.example and
    // ads.example are equal as hosts, so "img/" before "x" decides. Only the first "..." parts a
    // path into its start and end: "a...b...c" is start "a" and end "b...c", where the second one
    // is plain text.
    EXPECT_EQ("  1  http://Ads.example/img/ ... .gif\n"
              "  2  http://ads.example/x ... ?y\n"
              "  3  http://b.example/a ... b...c\n"
              "  4  http://zz.example/banner.gif\n"
              "(4 rules in the filter file " + (folder / "_hushnet.hff").string() + ")\n",
              listed.out);

    // The commands above changed the stored file; this loads it as the rules in force, which
    // matchFilters then asks. img/1.gif fits because it begins with "img/" and ends with ".gif".
    loadFilterStore();
    EXPECT_EQ(1, currentFilters()->matchFilters("ADS.EXAMPLE", "img/1.gif"));
    EXPECT_EQ(1, currentFilters()->matchFilters("zz.example", "banner.gif"));

    // Adding a rule twice succeeds and points to the existing one by its number in the listing.
    // The host's letter case makes no difference.
    Outcome again = run({"filters", "add", "ZZ.example", "banner.gif"});
    EXPECT_EQ(0, again.rc);
    EXPECT_TRUE(has(again.out, "Already there: 4")) << again.out;

    // The numbers are places in the current listing, so those after a removed rule move down:
    // b.example goes from 3 to 2, and a number from an older listing may name another rule.
    Outcome removed = run({"filters", "remove", "2"});
    EXPECT_EQ(0, removed.rc) << removed.err;
    EXPECT_TRUE(has(removed.out, "Removed: 2  http://ads.example/x ... ?y")) << removed.out;
    listed = run({"filters", "list"});
    EXPECT_TRUE(has(listed.out, "  2  http://b.example/a ... b...c\n")) << listed.out;
    EXPECT_TRUE(has(listed.out, "(3 rules")) << listed.out;

    // Three rules are left, so 4 is just out of range. The whole word must be a number, which
    // refuses "1x" instead of reading it as 1, and the twenty digits must not wrap round to a
    // valid number.
    for (const char* bad : {"0", "4", "-1", "1x", "", "99999999999999999999"}) {
        Outcome r = run({"filters", "remove", bad});
        EXPECT_EQ(1, r.rc) << bad;
        EXPECT_TRUE(has(r.err, "from 1 to 3")) << r.err;
    }
    // HOST is a bare host name: a scheme, path, port or blank is refused, as is an IPv6 address
    // with missing brackets or with text after them.
    for (const char* host : {"", "http://x", "x/y", "x:80", "a b", "[::1]:80", "[::1", "::1"}) {
        Outcome r = run({"filters", "add", host, "p"});
        EXPECT_EQ(1, r.rc) << host;
    }
    // 256 characters of host and 512 of path are already too long; they are refused, not cut,
    // since a shortened rule would match something else.
    EXPECT_EQ(1, run({"filters", "add", std::string(256, 'h'), "p"}).rc);
    EXPECT_EQ(1, run({"filters", "add", "h", std::string(512, 'p')}).rc);
    // A domain rule for a public suffix would block every site under it.
    for (const char* host : {".com", "*.co.uk", ".", ".github.io."}) {
        Outcome r = run({"filters", "add", host, "/"});
        EXPECT_EQ(1, r.rc) << host;
        EXPECT_TRUE(has(r.err, "hushnet: A domain rule for .")) << r.err;
        EXPECT_TRUE(has(r.err, "Name a site's own domain instead")) << r.err;
    }
    // None of the refused words may have changed the stored rules.
    EXPECT_TRUE(has(run({"filters", "list"}).out, "(3 rules"));
    // An IPv6 address, bracketed as in a URL, is a host, kept in the form
    // requests' hosts are matched in: any other way of writing it would
    // never match.
    struct V6 {
        const char* typed;
        const char* stored;  // nullptr: refused
        const char* said;
        const char* entry;
    } v6s[] = {
        {"[0::1]", "[::1]", "Added: ", "  http://[::1]/p"},
        {"[0000:0:0:0:0:0:0:1]", "[::1]", "Already there: ", "  http://[::1]/p"},
        {"[::1]", "[::1]", "Already there: ", "  http://[::1]/p"},
        {"[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]", "Added: ", "  http://[2001:db8::1:0:0:1]/p"},
        {"[1:2:3]", nullptr, "hushnet: HOST [1:2:3] is not an IPv6 address (as in: [::1])", ""},
        {"[::1::2]", nullptr, "hushnet: HOST [::1::2] is not an IPv6 address (as in: [::1])", ""},
    };
    // The order of the rows matters: the first adds [::1], so the next two find it there. In the
    // fourth, two runs of zeros are equally long and the first one is shortened, which gives
    // 2001:db8::1:0:0:1.
    for (const V6& c : v6s) {
        SCOPED_TRACE(c.typed);
        Outcome r = run({"filters", "add", c.typed, "p"});
        EXPECT_EQ(c.stored ? 0 : 1, r.rc) << r.err;
        EXPECT_TRUE(has(c.stored ? r.out : r.err, c.said)) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.entry)) << r.out;
    }
    // The three rules from before and the two new addresses.
    EXPECT_TRUE(has(run({"filters", "list"}).out, "(5 rules"));
    loadFilterStore();
    EXPECT_EQ(1, currentFilters()->matchFilters("[::1]", "p"));
    EXPECT_EQ(1, currentFilters()->matchFilters("[2001:db8::1:0:0:1]", "p"));
}

TEST_F(CommandLine, ImportMergesExportWritesAndBadFilesAreReported) {
    // The first import goes into an empty store and adds all 7 rules; the second finds each of
    // them there and adds none, yet is no failure.
    Outcome imported = run({"filters", "import", sourceData("filters.hff")});
    EXPECT_EQ(0, imported.rc) << imported.err;
    EXPECT_TRUE(has(imported.out, "Imported 7 new rules")) << imported.out;
    Outcome twice = run({"filters", "import", sourceData("filters.hff")});
    EXPECT_TRUE(has(twice.out, "Imported 0 new rules")) << twice.out;

    std::string out = (work / "out.hff").string();
    Outcome exported = run({"filters", "export", out});
    EXPECT_EQ(0, exported.rc) << exported.err;
    EXPECT_TRUE(has(exported.out, "Exported 7 rules")) << exported.out;
    // Loads the exported file into a fresh list, so the count comes from the file and not from the
    // store.
    FilterList back;
    EXPECT_EQ(7, loadHff(nullptr, back, out.c_str(), nullptr, 0));

    // The unnamed stream is closed at the end of this statement, so the file is complete before a
    // command reads it.
    std::ofstream(work / "bad.hff", std::ios::binary) << "not a filter file";
    struct Bad {
        std::string file;
        const char* text;
    };
    for (const Bad& b : {Bad{(work / "bad.hff").string(), "Not a Hushnet Filter file"},
                         Bad{(work / "missing.hff").string(), "Failed to open file"}}) {
        Outcome r = run({"filters", "import", b.file});
        EXPECT_EQ(1, r.rc);
        EXPECT_TRUE(has(r.err, b.file + ": " + b.text)) << r.err;
    }
    // Export does not make missing folders; it reports the failure.
    Outcome noFolder = run({"filters", "export", (work / "none" / "x.hff").string()});
    EXPECT_EQ(1, noFolder.rc);
    EXPECT_TRUE(has(noFolder.err, "Failed to create file")) << noFolder.err;

    // The second block breaks off after its host. The whole block before it is still imported and
    // the command succeeds, with the damage told on the error stream.
    std::ofstream(work / "partial.hff", std::ios::binary)
        << "Hushnet Filter File 0\r\n\r\nexact=1\r\nhost=new.example\r\npathExact=\r\n"
           "pathStart=\r\npathEnd=\r\n\r\nexact=1\r\nhost=cut\r\n";
    Outcome partial = run({"filters", "import", (work / "partial.hff").string()});
    EXPECT_EQ(0, partial.rc);
    EXPECT_TRUE(has(partial.out, "Imported 1 new rule ")) << partial.out;
    EXPECT_TRUE(has(partial.err, "damaged block")) << partial.err;
}

// An import adds rules as `filters add` would: a domain rule for a public
// suffix is left out with the same reason, and reported; an IPv6 host is
// kept as it is matched. Nothing else of the file is lost.
TEST_F(CommandLine, ImportLeavesOutSuffixRulesAndKeepsAddressesAsMatched) {
    // Makes one rule block of a filter file with an exact path, leaving the start and end fields
    // blank.
    auto block = [](const char* host, const char* exact) {
        return std::string("\r\nexact=1\r\nhost=") + host + "\r\npathExact=" + exact +
               "\r\npathStart=\r\npathEnd=\r\n";
    };
    // Six blocks, each accounted for below: 2 are new (ok.example and .shop.example), 1 is already
    // present, and 3 are left out, two for .com and one for .CO.UK.
    std::ofstream(work / "mixed.hff", std::ios::binary)
        << "Hushnet Filter File 0\r\n" + block(".com", "") + block("ok.example", "a") +
               block(".CO.UK.", "x") + block("[0:0::1]", "b") + block(".com", "y") +
               block(".shop.example", "");
    // Must be stored before the import, so that the file's [0:0::1] meets it as a duplicate.
    EXPECT_EQ(0, run({"filters", "add", "[::1]", "b"}).rc);
    Outcome r = run({"filters", "import", (work / "mixed.hff").string()});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_TRUE(has(r.out, "Imported 2 new rules")) << r.out;
    EXPECT_TRUE(has(r.out, "  Rules already present: 1\n")) << r.out;  // [0:0::1] is [::1]
    // Rules refused for the same reason share one line with their count, and the text is the one
    // that filters add uses.
    EXPECT_TRUE(has(r.out, "  Left out 2 rules: " + publicSuffixRuleRefusal(".com") + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Left out 1 rule: " + publicSuffixRuleRefusal(".CO.UK.") + "\n")) << r.out;
    EXPECT_TRUE(has(publicSuffixRuleRefusal(".com"), "A domain rule for .com would block"));
    // A host stored with a leading dot is shown as "*." and sorts first; the bracket sorts after
    // the letters, so the address comes last.
    Outcome listed = run({"filters", "list"});
    EXPECT_TRUE(has(listed.out, "  1  http://*.shop.example/\n"
                                "  2  http://ok.example/a\n"
                                "  3  http://[::1]/b\n"
                                "(3 rules")) << listed.out;
}

TEST_F(CommandLine, BlockListsImportAsListsAndAddNoOwnRule) {
    std::ofstream(work / "hosts.txt", std::ios::binary)
        << "# a hosts file\n127.0.0.1 localhost\n0.0.0.0 ads.example tracker.example\n"
           "10.0.0.1 router.example\n";
    Outcome hosts = run({"filters", "import", (work / "hosts.txt").string()});
    EXPECT_EQ(0, hosts.rc) << hosts.err;
    EXPECT_EQ("Imported 0 new rules from " + (work / "hosts.txt").string() + ".\n"
              "  Read as: hosts file\n  Rules in the list: 2\n"
              "  Kept as a block list: no own rule was added\n"
              "  Left out, hosts lines for other addresses: 1\n  Left out, localhost entries: 1\n"
              "Subscribed to it as block list 1: hosts (see: hushnet lists). A running proxy uses "
              "the change within a second.\n",
              hosts.out);

    // Begins with a UTF-8 byte order mark and has CRLF line ends, neither of which may spoil the
    // reading. The blocking rule and its @@ exception make the two rules; the page element rule
    // and the $csp rule are only counted.
    std::ofstream(work / "list.txt", std::ios::binary)
        << "\xEF\xBB\xBF[Adblock Plus 2.0]\r\n||Cdn.example/ads/\r\n##.banner\r\n"
           "@@||cdn.example/ads/ok/\r\n||x.example^$csp=default-src\r\n";
    Outcome adblock = run({"filters", "import", (work / "list.txt").string()});
    EXPECT_EQ(0, adblock.rc) << adblock.err;
    EXPECT_TRUE(has(adblock.out, "Read as: adblock-style list\n  Rules in the list: 2\n")) << adblock.out;
    EXPECT_TRUE(has(adblock.out, "Left out, page element (cosmetic) rules: 1\n")) << adblock.out;
    EXPECT_TRUE(has(adblock.out, "Left out, rules that change content ($removeparam, $csp...): 1\n"));
    EXPECT_TRUE(has(adblock.out, "Subscribed to it as block list 2: list ")) << adblock.out;
    loadFilterStore();
    // Two lists are subscribed by now, yet the user's own rules stay at none: lists are kept
    // apart, so removing one never touches an own rule.
    EXPECT_EQ(0u, currentRules()->size());
    // Imported again: the list is there already.
    EXPECT_TRUE(has(run({"filters", "import", (work / "hosts.txt").string()}).out,
                    "Already subscribed to it as block list 1: hosts"));
    EXPECT_TRUE(has(run({"lists"}).out, "  2  list  2 rules  updated 2"));

    // The binary sample is given with its length of 11, five raw bytes and six letters, because it
    // holds a zero byte at which a plain C string would end.
    struct Bad {
        const char* name;
        std::string bytes;
        const char* text;
    } bad[] = {
        {"empty.txt", "", "The list is empty"},
        {"noise.bin", std::string("\x01\x9c\x00\xfe\x13random", 11), "the file holds binary data"},
        {"page.html", "<html><body>404</body></html>", "it is an HTML page"},
        {"prose.txt", "no rule here at all\n", "Not a Hushnet Filter file, hosts file or adblock-style list"},
    };
    for (const Bad& b : bad) {
        std::ofstream(work / b.name, std::ios::binary) << b.bytes;
        Outcome r = run({"filters", "import", (work / b.name).string()});
        EXPECT_EQ(1, r.rc) << b.name;
        EXPECT_TRUE(has(r.err, b.text)) << r.err;
    }
}

// A proxy follows each list update another process stores; two within one
// second that keep the rule count store the same facts, and only the
// copy itself shows that it changed.
TEST_F(CommandLine, AListCopyReplacedWithinTheSameSecondIsReadAgain) {
    // Asks the lists installed in this process. The request names no page and no type, so a rule
    // that depends on either would not show here; the lists used below block by host alone.
    auto blocked = [](const char* host) {
        BlockRequest r;
        r.host = host;
        r.path = "x.js";
        return bool(decideBlock(r));
    };
    std::ofstream(work / "list.txt", std::ios::binary) << "||first.example^\n";
    // Subscribing makes a copy of its own in the lists folder, named after the source. The test
    // later rewrites that copy and leaves the file in the work folder as it was.
    ASSERT_EQ(0, run({"lists", "add", (work / "list.txt").string()}).rc);
    EXPECT_TRUE(installStoredLists().empty());
    EXPECT_TRUE(blocked("first.example"));

    // As `lists update` in another process leaves it within the same
    // second: a new copy, the same stored facts.
    std::ofstream(folder / "lists" / "list.txt", std::ios::binary | std::ios::trunc) << "||second.example^\n";
    // Both versions hold one rule, so the stored count cannot give the change away; this call has
    // to look at the copy.
    EXPECT_TRUE(installStoredLists().empty());
    EXPECT_TRUE(blocked("second.example"));
    // The new copy takes the place of the old rules and is not added to them.
    EXPECT_FALSE(blocked("first.example"));

    ASSERT_EQ(0, run({"lists", "remove", "1"}).rc);
    EXPECT_TRUE(installStoredLists().empty());
    EXPECT_FALSE(blocked("second.example"));
}

TEST_F(CommandLine, FailedSaveIsReportedAndDamagedFileIsKept) {
    // The setting is accepted although the folder does not exist; the trouble shows only when a
    // rule is to be saved there.
    EXPECT_EQ(0, run({"config", "set", "filterFile", (work / "none" / "f.hff").string()}).rc);
    Outcome r = run({"filters", "add", "h", "p"});
    EXPECT_EQ(1, r.rc);
    EXPECT_TRUE(has(r.err, "could not be saved")) << r.err;
    EXPECT_TRUE(has(r.err, "Failed to create file")) << r.err;

    fs::path damaged = work / "damaged.hff";
    // One whole block and one that breaks off after its host. Saving writes only the rules that
    // were understood, so the second block would be lost without the backup.
    std::string original = "Hushnet Filter File 0\r\n\r\nexact=1\r\nhost=a\r\npathExact=\r\n"
                           "pathStart=\r\npathEnd=\r\n\r\nexact=9\r\nhost=b\r\n";
    std::ofstream(damaged, std::ios::binary) << original;
    EXPECT_EQ(0, run({"config", "set", "filterFile", damaged.string()}).rc);
    // Listing reports the damage but only reads; the backup is due with the first change.
    Outcome listed = run({"filters", "list"});
    EXPECT_TRUE(has(listed.err, "damaged block")) << listed.err;
    Outcome added = run({"filters", "add", "c", ""});
    EXPECT_EQ(0, added.rc) << added.err;
    EXPECT_TRUE(has(added.err, ".bak")) << added.err;
    // The backup holds the file's original bytes, damaged block included.
    EXPECT_EQ(original, contents(damaged.string() + ".bak"));
}

TEST_F(CommandLine, RegistryModeWhenFilterFileIsEmpty) {
    EXPECT_EQ(0, run({"config", "set", "filterFile", ""}).rc);
    EXPECT_EQ(0, run({"filters", "add", "h", "a...b"}).rc);
    // With this setting the rules live in the settings store, so no filter file may appear beside
    // it, and the listing names the store as their place.
    EXPECT_FALSE(fs::exists(folder / "_hushnet.hff"));
    Outcome listed = run({"filters", "list"});
    EXPECT_TRUE(has(listed.out, "  1  http://h/a ... b\n")) << listed.out;
    EXPECT_TRUE(has(listed.out, "settings store")) << listed.out;
}

TEST_F(CommandLine, ConfigListGetSetAndRejectedValues) {
    Outcome all = run({"config"});
    EXPECT_EQ(0, all.rc);
    // Each name is looked for with a line end before it and a space after it, so that a name which
    // is only part of a longer one does not pass.
    for (const char* name : {"enabled", "port", "useProxy", "proxyHost", "proxyPort", "useTunnel",
                             "tunnelHost", "tunnelPort", "anonUserAgent", "anonUA", "anonReferer",
                             "anonFrom", "viaType", "viaText", "gopherImg", "useLocal", "localPath",
                             "nocache", "filterFile", "contextMode", "autoRetry"})
        EXPECT_TRUE(has(all.out, std::string("\n") + name + " ")) << name;
    EXPECT_TRUE(has(all.out, "\"_hushnet.hff\"")) << all.out;
    EXPECT_TRUE(has(all.out, "0xE0000")) << all.out;

    // One setting as typed and as config get prints it; a blank reads field means that the value
    // comes back unchanged.
    struct Good {
        const char* name;
        std::string value;
        const char* reads;
    };
    // Names are taken in any letter case, and so are the words of viaType, which may also be given
    // by number: 1 reads back as "override". 65535 and 255 characters are the largest values
    // accepted.
    const Good good[] = {
        {"port", "9000", "9000"},        {"PORT", "65535", "65535"},
        {"useProxy", "1", "1"},          {"viaType", "noVia", "noVia"},
        {"viaType", "1", "override"},    {"viaType", "GENUINE", "genuine"},
        {"contextMode", "0x20000", "0x20000"}, {"autoRetry", "3", "3"},
        {"proxyHost", std::string(255, 'p'), ""}, {"localPath", "", ""},
        // get prints a text as stored, escaping only control characters.
        {"viaText", "a\tb\x1b[0m", "a\\x09b\\x1b[0m"}, {"localPath", "C:\\x", ""},
    };
    // The rows are stored one after another and the last one for a setting stays, which the checks
    // below build on: port ends as 65535 and localPath as C:\x.
    for (const Good& g : good) {
        Outcome set = run({"config", "set", g.name, g.value});
        EXPECT_EQ(0, set.rc) << g.name << " " << set.err;
        EXPECT_TRUE(has(set.out, "next connection")) << set.out;
        Outcome get = run({"config", "get", g.name});
        EXPECT_EQ(0, get.rc);
        EXPECT_EQ(std::string(*g.reads ? g.reads : g.value.c_str()) + "\n", get.out) << g.name;
    }

    // The listing escapes for the terminal, backslashes included.
    EXPECT_TRUE(has(run({"config"}).out, "\"C:\\\\x\"")) << run({"config"}).out;

    // Taken after the accepted values are stored, so any difference later comes from the refused
    // ones.
    std::string before = contents(store);
    // Several rows lie just past a limit: 65536 for a port, 0x100000000 for 32 bits, and 256
    // characters where 255 were accepted above. Others are numbers with something left over, as in
    // "80a" and "1.5".
    const Good bad[] = {
        {"port", "0", ""},        {"port", "65536", ""},    {"port", "80a", ""},
        {"port", "", ""},         {"port", "-1", ""},       {"useTunnel", "2", ""},
        {"useTunnel", "yes", ""}, {"viaType", "3", ""},     {"viaType", "none", ""},
        {"contextMode", "0x100000000", ""}, {"autoRetry", "1.5", ""},
        {"tunnelHost", std::string(256, 't'), ""}, {"noSuchSetting", "1", ""},
    };
    for (const Good& b : bad) {
        Outcome r = run({"config", "set", b.name, b.value});
        EXPECT_EQ(1, r.rc) << b.name << "=" << b.value;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(before, contents(store));  // nothing written
    // Still the value from the second accepted row: a refused value neither replaces the old one
    // nor resets it to the default.
    EXPECT_EQ("65535\n", run({"config", "get", "port"}).out);
    Outcome unknown = run({"config", "get", "nope"});
    EXPECT_EQ(1, unknown.rc);
    EXPECT_TRUE(has(unknown.err, "no setting is named")) << unknown.err;
}

}  // namespace
