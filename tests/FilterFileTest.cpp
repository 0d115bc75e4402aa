/*
 * Pins down the filter file format from both sides: what the readers accept, where they stop, and
 * which bytes the writer gives. Many cases are read twice, into the linked FilterList and into the
 * packed RuleTable, and describe() or formatHff() turns both into text so that they can be
 * compared. Parsing is tested on bytes in memory, while loading, saving, errors and left-over
 * temporaries use files in a folder made for each test. A new rule goes in at the head of the
 * list, so the rules of a file come out in reverse order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "filters/FilterFile.h"
#include "filters/RuleTable.h"
#include "platform/StaleTemporaries.h"

namespace fs = std::filesystem;

namespace {

// 23 bytes, the CR LF included. That line end is part of what the reader compares, so it cannot be
// changed to LF as the line ends of blocks can.
const std::string kHeader = "Hushnet Filter File 0\r\n";

// One rule in file form: an empty line, then the five keys in the only order the reader takes. The
// type is passed as text, "1" for EXACT and "0" for PARTIAL, so that a case can also try a value
// such as "2".
std::string block(const char* type, const char* host, const char* exact, const char* start,
                  const char* end, const char* eol = "\r\n") {
    return std::string(eol) + "exact=" + type + eol + "host=" + host + eol + "pathExact=" + exact +
           eol + "pathStart=" + start + eol + "pathEnd=" + end + eol;
}

// The rules of a list, head first, as "E|host|exact|start|end;...".
std::string describe(const FilterList& list) {
    std::string out;
    for (const Filter* r = list.f; r; r = r->next) {
        out += r->pathType == EXACT ? "E|" : "P|";
        out += std::string(r->name) + "|" + r->exact + "|" + r->start + "|" + r->end + ";";
    }
    return out;
}

// Goes through a list made from the table, so that both forms give the same text for the same
// rules in the same order.
std::string describe(const RuleTable& table) { return describe(*filterListOf(table)); }

// When complete is false the reader stopped at something it could not read; added and rules then
// describe what it had taken before that point.
struct ParseCase {
    const char* what;
    std::string body;  // after the header
    int added;
    bool complete;
    const char* rules;
};

// The EXACT rule comes first here and last in kTwoRules, because each rule read is put in front of
// the earlier ones. The table below copies this string while the program starts, so it has to stay
// defined above the table.
const std::string kTwoWritten =
    block("1", "h", "index.htm", "", "") + block("0", "h", "", "ads/", ".gif");
const char* kTwoRules = "P|h||ads/|.gif;E|h|index.htm||;";

// A stop always lies inside a block, as blank lines between blocks are passed over. With LF CR
// line ends the LF ends one line and the CR another, so an empty line follows "exact=1" and
// nothing is added. Of two rules that differ only in the case of the host the first spelling
// stays. The substr(2) drops a block's own empty line, so that just the blank lines written in the
// case precede it.
const ParseCase kParseCases[] = {
    {"written form, reversed in the list", kTwoWritten, 2, true, kTwoRules},
    {"LF only", block("1", "h", "index.htm", "", "", "\n") + block("0", "h", "", "ads/", ".gif", "\n"),
     2, true, kTwoRules},
    {"CR only", block("1", "h", "index.htm", "", "", "\r") + block("0", "h", "", "ads/", ".gif", "\r"),
     2, true, kTwoRules},
    {"spaces around lines, value's trailing spaces lost",
     "\r\n  exact=1 \r\n host=h  \r\npathExact=index.htm   \r\n pathStart=\r\npathEnd=  \r\n"
     "\r\nexact=0\r\nhost=h\r\npathExact=\r\npathStart=ads/\r\n   pathEnd=.gif \r\n",
     2, true, kTwoRules},
    {"several blank and space-only lines between blocks",
     "\r\n\r\n   \r\n\n" + block("1", "h", "index.htm", "", "").substr(2) + "\r\n  \r\n\r\n" +
         block("0", "h", "", "ads/", ".gif") + "\r\n\r\n  \r\n",
     2, true, kTwoRules},
    {"last line without line end", block("1", "h", "index.htm", "", "") + "\r\nexact=0\r\nhost=h\r\n"
     "pathExact=\r\npathStart=ads/\r\npathEnd=.gif", 2, true, kTwoRules},
    {"space after = belongs to the value", block("1", "h", " a b", "", ""), 1, true, "E|h| a b||;"},
    {"header only", "", 0, true, ""},
    {"LF CR line ends stop in the first block", block("1", "h", "x", "", "", "\n\r"), 0, false, ""},
    {"exact=2 is PARTIAL", block("2", "h", "x", "s", "e"), 1, true, "P|h|x|s|e;"},
    {"exact =1 stops", "\r\nexact =1\r\nhost=h\r\npathExact=x\r\npathStart=\r\npathEnd=\r\n", 0,
     false, ""},
    {"Exact=1 stops", "\r\nExact=1\r\nhost=h\r\npathExact=x\r\npathStart=\r\npathEnd=\r\n", 0,
     false, ""},
    {"exact=11 stops", "\r\nexact=11\r\nhost=h\r\npathExact=x\r\npathStart=\r\npathEnd=\r\n", 0,
     false, ""},
    {"empty line inside a block stops",
     "\r\nexact=1\r\nhost=h\r\n\r\npathExact=x\r\npathStart=\r\npathEnd=\r\n", 0, false, ""},
    {"keys out of order stop",
     "\r\nexact=1\r\nhost=h\r\npathStart=\r\npathExact=x\r\npathEnd=\r\n", 0, false, ""},
    {"tab is not trimmed", "\r\n\texact=1\r\nhost=h\r\npathExact=x\r\npathStart=\r\npathEnd=\r\n", 0,
     false, ""},
    {"truncated block at end of data", "\r\nexact=1\r\nhost=h\r\npathExact=x", 0, false, ""},
    {"malformed second block keeps the first",
     block("1", "a", "x", "", "") + "\r\nexact=1\r\nhost=b\r\nPathExact=y\r\n" +
         block("1", "c", "z", "", ""),
     1, false, "E|a|x||;"},
    {"same block twice adds once", block("1", "h", "x", "", "") + block("1", "h", "x", "", ""), 1,
     true, "E|h|x||;"},
    {"host case differs: duplicate", block("1", "h.EX", "x", "", "") + block("1", "H.ex", "x", "", ""),
     1, true, "E|h.EX|x||;"},
    {"path case differs: two rules", block("0", "h", "", "Ads/", "") + block("0", "h", "", "ads/", ""),
     2, true, "P|h||ads/|;P|h||Ads/|;"},
    {"unused texts count for duplicates",
     block("1", "h", "x", "s", "") + block("1", "h", "x", "", ""), 2, true, "E|h|x||;E|h|x|s|;"},
    {"type counts for duplicates", block("1", "h", "", "", "") + block("0", "h", "", "", ""), 2, true,
     "P|h|||;E|h|||;"},
};

// gtest finds this by the type of its argument; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

class HffParseTable : public testing::TestWithParam<ParseCase> {};

// List and table both start empty, so present counts repeats within the file alone. The cases give
// no number for it; the two readers are held against each other instead.
TEST_P(HffParseTable, Reads) {
    const ParseCase& c = GetParam();
    std::string bytes = kHeader + c.body;
    FilterList list;
    HffParse r = parseHff(bytes.data(), bytes.size(), list);
    EXPECT_EQ(c.added, r.added) << c.what;
    EXPECT_EQ(c.complete, r.complete) << c.what;
    EXPECT_EQ(c.rules, describe(list)) << c.what;

    // The packed reader that start-up uses reads the same rules.
    RuleTable table;
    HffParse t = parseHff(bytes.data(), bytes.size(), table);
    EXPECT_EQ(c.added, t.added) << c.what;
    EXPECT_EQ(r.present, t.present) << c.what;
    EXPECT_EQ(c.complete, t.complete) << c.what;
    EXPECT_EQ(c.rules, describe(table)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, HffParseTable, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             // A gtest name may hold only letters, digits and underscores and must
                             // be unique, so "exact =1 stops" becomes "exact__1_stops". Two cases
                             // whose texts differ only in punctuation would therefore clash. The
                             // cast is there because isalnum() is undefined for a negative char.
                             std::string n;
                             for (const char* p = info.param.what; *p; ++p)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

// Gives the error's text, or an empty string when the bytes were read. On an error it also checks
// that nothing had been put into the list.
std::string parseError(const std::string& bytes) {
    FilterList list;
    try {
        parseHff(bytes.data(), bytes.size(), list);
    } catch (const FilterFileError& e) {
        EXPECT_EQ(nullptr, list.f);
        return e.what();
    }
    return "";
}

// The first input is 22 of the header's 23 bytes, so only the final LF is lacking. The header
// alone is a valid file with no rules.
TEST(HffParse, HeaderMustBeExact) {
    EXPECT_EQ("Not a Hushnet Filter file", parseError(kHeader.substr(0, 22)));
    EXPECT_EQ("Not a Hushnet Filter file", parseError("hushnet filter file 0\r\n"));
    EXPECT_EQ("Not a Hushnet Filter file", parseError("Hushnet Filter File 0\n" + block("1", "h", "", "", "")));
    EXPECT_EQ("Not a Hushnet Filter file", parseError(""));
    EXPECT_EQ("", parseError(kHeader));
}

// Filled by recordAdded(); a test has to clear it before it parses.
std::string addedNames;

// The window and the number are the caller's own and must arrive unchanged.
void recordAdded(HffWindow hwnd, uint32_t user, Filter* rule) {
    EXPECT_EQ((HffWindow)0x1234, hwnd);
    EXPECT_EQ(77u, user);
    addedNames += std::string(rule->name) + ",";
}

// The file's h equals the held H, so two of its three blocks are added. The callback runs for
// these two alone and in file order, a then b, while the list ends up with b at its head.
TEST(HffParse, MergesIntoExistingListAndCallsBackPerAddedRule) {
    FilterList list;
    list.add("H", EXACT, "x", "", "");
    std::string bytes = kHeader + block("1", "h", "x", "", "") + block("1", "a", "", "", "") +
                        block("0", "b", "", "", "");
    addedNames.clear();
    HffParse r = parseHff(bytes.data(), bytes.size(), list, &recordAdded, (HffWindow)0x1234, 77);
    EXPECT_EQ(2, r.added);
    EXPECT_EQ("a,b,", addedNames);
    EXPECT_EQ("P|b|||;E|a|||;E|H|x||;", describe(list));
}

TEST(HffParse, TableMergeKeepsHeldRulesAndTheirRepeatsAsTheListDoes) {
    // The held rules include a repeat (a list built by hand may have one);
    // it stays, and a file rule equal to either copy is not added again.
    std::string bytes = kHeader + block("1", "h", "x", "", "") + block("1", "a", "", "", "") +
                        block("0", "b", "", "", "") + block("1", "A", "", "", "");
    // Of the file's four rules, a and b are added. The h equals the held H, and the later A equals
    // the a just read, so present is 2: a file rule counts once, even where two held copies match
    // it.
    FilterList list;
    list.add("H", EXACT, "x", "", "");
    list.add("H", EXACT, "x", "", "");
    list.add("z", PARTIAL, "", "s", "e");
    // Taken before the list is parsed into, so that both readers start from the same three rules.
    RuleTable table = ruleTableOf(list);
    HffParse fromList = parseHff(bytes.data(), bytes.size(), list);
    HffParse fromTable = parseHff(bytes.data(), bytes.size(), table);
    EXPECT_EQ(2, fromTable.added);
    EXPECT_EQ(2, fromTable.present);
    EXPECT_EQ(fromList.added, fromTable.added);
    EXPECT_EQ(fromList.present, fromTable.present);
    EXPECT_EQ("P|b|||;E|a|||;P|z||s|e;E|H|x||;E|H|x||;", describe(table));
    EXPECT_EQ(describe(list), describe(table));
    EXPECT_EQ(formatHff(list), formatHff(table));
}

// The host is kept as a C string, so "h", NUL, "zz" is stored as "h". Duplicates must be judged by
// that stored text, or the second read would add the rule again.
TEST(HffParse, NulInValueReadsBackAsTheStoredText) {
    std::string bytes = kHeader + block("1", "h", "", "", "");
    // The + 6 lands just behind "host=h", and the length 3 keeps the NUL, at which the literal
    // would otherwise end.
    bytes.insert(bytes.find("host=h") + 6, std::string("\0zz", 3));
    FilterList list;
    EXPECT_EQ(1, parseHff(bytes.data(), bytes.size(), list).added);
    EXPECT_STREQ("h", list.f->name);
    EXPECT_EQ(0, parseHff(bytes.data(), bytes.size(), list).added);
}

// Each call takes one line, moves ptr and n past its line end and leaves the trimmed length in i.
// CR LF is one line end; a CR or an LF by itself is one as well.
TEST(HffNextline, SplitsAndTrims) {
    const char data[] = "  ab  \r\n\rc\n\n\r d";
    const char* ptr = data;
    // The terminating NUL is not part of the data, hence the - 1. Starting i at 99 shows up a call
    // that does not set it.
    unsigned n = sizeof data - 1, i = 99;
    const char* line = nextline(ptr, n, i);
    EXPECT_EQ(std::string("ab"), std::string(line, i));
    // Two spaces, "ab", two more spaces and CR LF make 8 bytes.
    EXPECT_EQ(data + 8, ptr);
    nextline(ptr, n, i);  // lone CR
    EXPECT_EQ(0u, i);
    line = nextline(ptr, n, i);
    EXPECT_EQ(std::string("c"), std::string(line, i));
    nextline(ptr, n, i);  // LF
    nextline(ptr, n, i);  // CR
    line = nextline(ptr, n, i);
    EXPECT_EQ(std::string("d"), std::string(line, i));
    EXPECT_EQ(0u, n);
    // A call at the end of the data must give an empty line and leave n at 0; being unsigned, n
    // would become huge if anything were taken from it.
    nextline(ptr, n, i);
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0u, i);

    // With spaces alone, trimming from the front and from the back meet, and neither may run past
    // the other.
    const char spaces[] = "    ";
    ptr = spaces;
    n = 4;
    nextline(ptr, n, i);
    EXPECT_EQ(0u, i);
    EXPECT_EQ(0u, n);
}

// Gives each test an empty folder of its own below the system's temporary one.
class HffFiles : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hff-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed can be the same in another run, so whatever that run left under this name goes
        // first; entries() relies on an empty start.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    // Binary mode keeps Windows from turning CR LF into LF, which would spoil the byte
    // comparisons. A file that cannot be opened reads as an empty string.
    static std::string contents(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before a reader opens it.
    static void put(const std::string& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The error of both readers (they must agree); neither changes the
    // list it was given.
    std::string loadError(const std::string& p) {
        // Use it only for files that add no rule: the check of the table below runs after a
        // successful load too, and expects the one held rule alone.
        FilterList list;
        list.add("keep", EXACT, "", "", "");
        RuleTable table = ruleTableOf(list);
        std::string tableError;
        try {
            loadHff(table, p.c_str());
        } catch (const FilterFileError& e) {
            tableError = e.what();
        }
        EXPECT_EQ("E|keep|||;", describe(table));
        // Starts as true, so a load that throws must itself have set it to false.
        bool complete = true;
        try {
            loadHff(nullptr, list, p.c_str(), nullptr, 0, &complete);
        } catch (const FilterFileError& e) {
            EXPECT_EQ("E|keep|||;", describe(list));
            EXPECT_FALSE(complete);
            EXPECT_EQ(e.what(), tableError);
            return e.what();
        }
        EXPECT_EQ("", tableError);
        return "";
    }
    // Counts what lies directly in the folder, subfolders included but not their contents.
    size_t entries() const {
        return (size_t)std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    }

    fs::path dir;
};

// The writer starts at the head of the list, so the rule added last is the first in the file. An
// empty list still gives the header.
TEST_F(HffFiles, WritesExactBytes) {
    FilterList list;
    saveHff(nullptr, list, path("empty.hff").c_str());
    EXPECT_EQ(kHeader, contents(path("empty.hff")));

    list.add("h", PARTIAL, "", "ads/", ".gif");
    list.add("h", EXACT, "index.htm", "", "");
    saveHff(nullptr, list, path("two.hff").c_str());
    EXPECT_EQ("Hushnet Filter File 0\r\n"
              "\r\nexact=1\r\nhost=h\r\npathExact=index.htm\r\npathStart=\r\npathEnd=\r\n"
              "\r\nexact=0\r\nhost=h\r\npathExact=\r\npathStart=ads/\r\npathEnd=.gif\r\n",
              contents(path("two.hff")));
    EXPECT_EQ(2u, entries());  // no temporary file left beside them
}

// Saving keeps the list's order and loading reverses it, so "back" is "list" turned round and
// "again" has the first order once more. The text an EXACT rule does not use and a rule with every
// text empty must survive as well.
TEST_F(HffFiles, RoundTripReversesAndSecondReadAddsNothing) {
    FilterList list;
    list.add("c.example", EXACT, "a b", "unused", "");
    list.add("B.example", PARTIAL, "", "ads/", ".gif");
    list.add("", PARTIAL, "", "", "");
    std::string file = path("r.hff");
    saveHff(nullptr, list, file.c_str());

    FilterList back;
    bool complete = false;
    EXPECT_EQ(3, loadHff(nullptr, back, file.c_str(), nullptr, 0, &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ("E|c.example|a b|unused|;P|B.example||ads/|.gif;P||||;", describe(back));
    // Each rule of the file is in the list by now, so none is added.
    EXPECT_EQ(0, loadHff(nullptr, back, file.c_str(), nullptr, 0));

    saveHff(nullptr, back, file.c_str());  // replaces the old file
    FilterList again;
    EXPECT_EQ(3, loadHff(nullptr, again, file.c_str(), nullptr, 0));
    EXPECT_EQ(describe(list), describe(again));
}

// An empty file has an error text of its own and is not reported as a wrong header.
TEST_F(HffFiles, ReaderErrorTexts) {
    EXPECT_EQ("Failed to open file", loadError(path("missing.hff")));
    EXPECT_EQ("Failed to open file", loadError(dir.string()));  // a folder is no filter file
    put(path("zero.hff"), "");
    EXPECT_EQ("Failed to create file mapping", loadError(path("zero.hff")));
    put(path("short.hff"), kHeader.substr(0, 22));
    EXPECT_EQ("Not a Hushnet Filter file", loadError(path("short.hff")));
    put(path("case.hff"), "HUSHNET FILTER FILE 0\r\n" + block("1", "h", "", "", ""));
    EXPECT_EQ("Not a Hushnet Filter file", loadError(path("case.hff")));
}

// A block cut off in the middle is no error: the rule before it stays, and only the complete flag
// tells that something is lacking.
TEST_F(HffFiles, ReportsIncompleteRead) {
    put(path("bad.hff"), kHeader + block("1", "a", "", "", "") + "\r\nexact=1\r\nhost=b\r\n");
    FilterList list;
    bool complete = true;
    EXPECT_EQ(1, loadHff(nullptr, list, path("bad.hff").c_str(), nullptr, 0, &complete));
    EXPECT_FALSE(complete);
}

// The packed reader takes a file in pieces of 256 KB. Files that a piece
// boundary cuts in every awkward place read exactly as the whole bytes do.
struct PieceCase {
    const char* what;
    // A function rather than a string, so that the big input is built only when its test runs.
    std::string (*make)();
};

// Must equal the size of the reader's pieces; with another value the cuts would no longer fall
// where the cases want them.
const size_t kPiece = 256 * 1024;

// Numbered rules up to about `bytes`, each third one a repeat of an
// earlier rule with its host in capitals.
std::string manyBlocks(size_t bytes, const char* eol = "\r\n") {
    // The result reaches the size asked for and runs over it by less than one block.
    std::string out = kHeader;
    for (int i = 0; out.size() < bytes; ++i) {
        // For i = 8 the number is 4 and the type "0", just as for i = 4, so HOST4.example repeats
        // host4.example and counts as present.
        std::string n = std::to_string(i % 3 == 2 ? i / 2 : i);
        std::string host = (i % 3 == 2 ? "HOST" : "host") + n + ".example";
        out += block(i % 2 ? "1" : "0", host.c_str(), ("p/" + n).c_str(), "s/", ".gif", eol);
    }
    return out;
}

// A block whose CR LF straddles the first piece's end, then more rules.
std::string crLfAcrossPieces() {
    // The 200 bytes left free have to hold the overrun of the last block, up to about 80 bytes
    // here, and the 41 bytes of head. If they did not, the unsigned fill would wrap round to a
    // huge number.
    std::string out = manyBlocks(kPiece - 200);
    std::string head = "\r\nexact=1\r\nhost=split.example\r\npathExact=";
    size_t fill = kPiece - 1 - out.size() - head.size();  // the CR is the piece's last byte
    out += head + std::string(fill, 'x') + "\r\n" + "pathStart=\r\npathEnd=\r\n";
    // Checks the input itself: if the CR and the LF did not lie on either side of the cut, the
    // case would pass without testing it.
    EXPECT_EQ('\r', out[kPiece - 1]);
    EXPECT_EQ('\n', out[kPiece]);
    // These rules are numbered from 0 again, so they meet ones already held and put the count of
    // present rules to the test.
    return out + manyBlocks(kPiece).substr(kHeader.size());
}

const PieceCase kPieceCases[] = {
    {"blocks cut off at piece ends", [] { return manyBlocks(3 * kPiece + 5000); }},
    {"CR LF across a piece end", crLfAcrossPieces},
    {"LF line ends", [] { return manyBlocks(2 * kPiece, "\n"); }},
    {"CR line ends only: no LF to end a piece at", [] { return manyBlocks(kPiece + 999, "\r"); }},
    {"a line longer than a piece",
     [] {
         // No single piece can hold this line, so the reader has to put it together from more than
         // one.
         return kHeader + block("1", "long.example", std::string(kPiece + 10, 'y').c_str(), "", "") +
                manyBlocks(kPiece).substr(kHeader.size());
     }},
    {"a damaged block in a later piece stops there",
     [] {
         // The damage is the capital P of PathExact. The valid rules behind it must stay unread,
         // and complete must be false, as for the whole bytes.
         return manyBlocks(kPiece + 4000) + "\r\nexact=1\r\nhost=bad\r\nPathExact=\r\n" +
                manyBlocks(kPiece).substr(kHeader.size());
     }},
    {"the last block without its line end", [] { return manyBlocks(kPiece + 100) + "\r\nexact=1\r\nhost=t\r\npathExact=\r\npathStart=\r\npathEnd=e"; }},
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.what; }

// HffFiles is a testing::Test already, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class HffPieces : public HffFiles, public testing::WithParamInterface<PieceCase> {};

// Parsing the whole bytes into a list sets the standard, and the table read from the file in
// pieces must match it in counts, rules and order.
TEST_P(HffPieces, ReadAsTheWholeBytes) {
    std::string bytes = GetParam().make();
    // A file that fits into one piece would have no boundary to test.
    ASSERT_GT(bytes.size(), kPiece);
    put(path("big.hff"), bytes);
    FilterList whole;
    HffParse expected = parseHff(bytes.data(), bytes.size(), whole);
    RuleTable table;
    HffParse r = loadHff(table, path("big.hff").c_str());
    EXPECT_EQ(expected.added, r.added);
    EXPECT_EQ(expected.present, r.present);
    EXPECT_EQ(expected.complete, r.complete);
    // Keeps the comparison from passing when both readers stop early in the same way.
    EXPECT_GT(r.added, 1000);
    EXPECT_EQ(formatHff(whole), formatHff(table));  // same rules, same order
}

INSTANTIATE_TEST_SUITE_P(Cases, HffPieces, testing::ValuesIn(kPieceCases),
                         [](const testing::TestParamInfo<PieceCase>& info) {
                             std::string n;
                             for (const char* p = info.param.what; *p; ++p)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

// A missing folder and a folder that stands in the target's place both fail with the same text,
// and the second must keep its contents.
TEST_F(HffFiles, FailedCreateLeavesTargetAlone) {
    FilterList list;
    list.add("h", EXACT, "", "", "");
    std::string noDir = path("no-such-dir/x.hff");
    try {
        saveHff(nullptr, list, noDir.c_str());
        FAIL() << "saved into a missing folder";
    } catch (const FilterFileError& e) {
        EXPECT_STREQ("Failed to create file", e.what());
    }

    // A folder in the target's place cannot be replaced by the file.
    fs::create_directories(dir / "taken.hff" / "inner");
    try {
        saveHff(nullptr, list, path("taken.hff").c_str());
        FAIL() << "replaced a folder";
    } catch (const FilterFileError& e) {
        EXPECT_STREQ("Failed to create file", e.what());
    }
    EXPECT_TRUE(fs::is_directory(dir / "taken.hff" / "inner"));
    // The one entry is taken.hff itself.
    EXPECT_EQ(1u, entries());  // no temporary file left behind
}

// The committed fixture is what both builds read and write: each must load
// it completely and, after a second load and save (which restores the
// block order), give back the very same bytes.
std::string fixturePath(const char* name) {
    // The data folder is looked up beside this source file, by the path it was compiled with, so
    // the source tree has to be there when the test runs.
    std::string p = (fs::path(__FILE__).parent_path() / "data" / name).string();
#ifdef _WIN32
    if (!p.empty() && p[0] == '/') p = "Z:" + p;  // the Unix root as Wine shows it
#endif
    return p;
}

TEST_F(HffFiles, CommittedFixtureReadsAndWritesBackByteForByte) {
    std::string fixture = fixturePath("filters.hff");
    std::string original = contents(fixture);
    // A missing fixture reads as an empty string; this stops the test there and names the path.
    ASSERT_GT(original.size(), kHeader.size()) << fixture;

    FilterList once;
    bool complete = false;
    EXPECT_EQ(7, loadHff(nullptr, once, fixture.c_str(), nullptr, 0, &complete));
    EXPECT_TRUE(complete);
    // The head of the list is the last block of the fixture. Two rules further on is a host with a
    // byte above 127, which must come through unchanged.
    EXPECT_STREQ("back\\slash.example", once.f->name);
    EXPECT_STREQ("caf\xe9.example", once.f->next->next->name);
    std::string reversed = path("reversed.hff");
    saveHff(nullptr, once, reversed.c_str());

    FilterList twice;
    EXPECT_EQ(7, loadHff(nullptr, twice, reversed.c_str(), nullptr, 0));
    std::string again = path("again.hff");
    saveHff(nullptr, twice, again.c_str());
    EXPECT_EQ(original, contents(again));
}

}  // namespace

// A save that was killed part-way leaves its temporary file; the next save
// removes such files of writers that no longer run, and nothing else.
TEST_F(HffFiles, ASaveRemovesTemporariesOfWritersThatNoLongerRun) {
    // This process's id stands for a writer that still runs, and the two checks below make sure
    // that the ids used here do tell a live writer from a dead one.
    const std::string own = std::to_string(plat::currentProcessId());
    ASSERT_TRUE(plat::processRunning(plat::currentProcessId()));
    ASSERT_FALSE(plat::processRunning(4000000000ul));  // no process has this id
    // A file may go only if its name is the target's, a number that is no running process and
    // ".tmp", with nothing before, between or after.
    struct Row {
        std::string name;
        bool kept;
    } rows[] = {
        {"x.hff.4000000000.tmp", false},  // its writer is gone
        {"x.hff.4000000001.tmp", false},
        {"x.hff.12ab.tmp", true},         // not our naming
        {"x.hff.4000000000.tmp.old", true},
        {"x.hff.4000000000", true},
        {"x.hff.tmp", true},
        {"y.hff.4000000000.tmp", true},   // another file's
        {"x.hff.bak", true},
    };
    for (const Row& row : rows) put(path(row.name.c_str()), "left behind");
    fs::create_directories(dir / "x.hff.4000000002.tmp");  // a folder is not ours
    FilterList list;
    list.add("h", EXACT, "", "", "");
    // The clean-up is part of saving, so this call is what the test is about.
    saveHff(nullptr, list, path("x.hff").c_str());
    for (const Row& row : rows) EXPECT_EQ(fs::exists(path(row.name.c_str())), row.kept) << row.name;
    EXPECT_TRUE(fs::is_directory(dir / "x.hff.4000000002.tmp"));
    // The save's own temporary, named by this process's id, must be gone as well.
    EXPECT_FALSE(fs::exists(path(("x.hff." + own + ".tmp").c_str())));
}

// The store's own temporaries exist only while their writer holds the
// store's lock: whoever holds it may remove every one.
TEST_F(HffFiles, TemporariesMadeUnderALockAreAllStaleToItsHolder) {
    // Only names with exactly six letters or digits between "s.reg." and ".tmp" are removed:
    // "Ab12C" is one short, and "Ab-2Cd" has a hyphen.
    const char* rows[][2] = {
        {"s.reg.Ab12Cd.tmp", "removed"}, {"s.reg.ZZZZZZ.tmp", "removed"},
        {"s.reg.backup", "kept"},        {"s.reg.Ab12C.tmp", "kept"},
        {"s.reg.Ab12Cd", "kept"},        {"s.reg.Ab-2Cd.tmp", "kept"},
        {"s.reg.lock", "kept"},          {"s.reg.bad", "kept"},
    };
    for (auto& row : rows) put(path(row[0]), "x");
    // These names carry no process id to look up, so the lock is what makes it right to remove
    // them: the caller must hold it.
    plat::removeStaleTemporaries(path("s.reg").c_str(), plat::TemporaryNaming::underLock);
    for (auto& row : rows) EXPECT_EQ(fs::exists(path(row[0])), std::string(row[1]) == "kept") << row[0];
}
