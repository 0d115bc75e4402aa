/*
 * Checks how a FilterList matches a host and path, how its linked rules keep their order and
 * numbers, and how the list in force is replaced while it is being read. Each match case runs
 * against a new list holding a single rule, so a failure points at one form of rule. The list
 * tests walk the links from f themselves and compare the result with an expected vector. The last
 * tests share the process-wide active list: setActiveFilters publishes a list, currentFilters
 * hands out a snapshot of it, and releaseActiveFilters leaves an empty one in force.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filters/Filter.h"

namespace {

struct Rule {
    const char* host;
    PathType type;
    const char* exact;
    const char* start;
    const char* end;
};

// One rule, one request and the answer expected. The text in what also becomes the test's name, so
// it must stay unique after its punctuation and spaces have turned into underscores.
struct MatchCase {
    const char* what;
    Rule rule;
    const char* host;
    const char* path;
    int expected;
};

// Paths carry no leading slash, so "" is the root. Start and end are tested independently and may
// overlap: "ab" and "bc" both fit "abc". An end longer than the path must fail, as "abcd.gif" does
// against "d.gif", rather than be compared from before the path's first character.
const MatchCase kMatchCases[] = {
    {"host case folded", {"SUB.A.EXAMPLE", EXACT, "x", "", ""}, "sub.a.example", "x", 1},
    {"host case folded other way", {"a.example", EXACT, "x", "", ""}, "A.Example", "x", 1},
    {"no subdomain match", {"a.example", EXACT, "x", "", ""}, "sub.a.example", "x", 0},
    {"no suffix match", {"sub.a.example", EXACT, "x", "", ""}, "a.example", "x", 0},
    {"trailing dot is another host", {"sub.a.example", EXACT, "x", "", ""}, "sub.a.example.", "x", 0},
    {"host prefix only", {"a.example", EXACT, "x", "", ""}, "a.exampl", "x", 0},
    {"exact equal", {"h", EXACT, "index.htm", "", ""}, "h", "index.htm", 1},
    {"exact path case-sensitive", {"h", EXACT, "index.htm", "", ""}, "h", "Index.htm", 0},
    {"exact query string is path", {"h", EXACT, "index.htm", "", ""}, "h", "index.htm?x=1", 0},
    {"exact longer rule", {"h", EXACT, "index.htm", "", ""}, "h", "index.ht", 0},
    {"exact empty matches root", {"h", EXACT, "", "", ""}, "h", "", 1},
    {"exact empty not other paths", {"h", EXACT, "", "", ""}, "h", "a", 0},
    {"exact ignores start/end", {"h", EXACT, "x", "", ""}, "h", "y", 0},
    {"partial start and end", {"h", PARTIAL, "", "ads/", ".gif"}, "h", "ads/1.gif", 1},
    {"partial start case-sensitive", {"h", PARTIAL, "", "Ads/", ""}, "h", "ads/1.gif", 0},
    {"partial end case-sensitive", {"h", PARTIAL, "", "", ".GIF"}, "h", "ads/1.gif", 0},
    {"partial end with query", {"h", PARTIAL, "", "", ".gif"}, "h", "a.gif?x=1", 0},
    {"partial empty both matches all", {"h", PARTIAL, "", "", ""}, "h", "any/thing?q", 1},
    {"partial empty both matches root", {"h", PARTIAL, "", "", ""}, "h", "", 1},
    {"partial end longer than path", {"h", PARTIAL, "", "", "abcd.gif"}, "h", "d.gif", 0},
    {"partial overlapping halves", {"h", PARTIAL, "", "ab", "bc"}, "h", "abc", 1},
    {"partial start longer than path", {"h", PARTIAL, "", "abcd", ""}, "h", "abc", 0},
    {"partial ignores exact", {"h", PARTIAL, "zzz", "a", ""}, "h", "abc", 1},
    {"partial path equals end", {"h", PARTIAL, "", "", "x.gif"}, "h", "x.gif", 1},
    // A host beginning with a dot is a domain: the name itself and below.
    {"domain matches its own name", {".a.example", EXACT, "x", "", ""}, "a.example", "x", 1},
    {"domain matches a subdomain", {".a.example", EXACT, "x", "", ""}, "sub.a.example", "x", 1},
    {"domain matches deep, case folded", {".A.Example", PARTIAL, "", "", ""}, "x.y.SUB.a.example", "q", 1},
    {"domain not a sibling ending alike", {".example", PARTIAL, "", "", ""}, "notexample", "", 0},
    {"domain not its parent", {".sub.a.example", PARTIAL, "", "", ""}, "a.example", "", 0},
    {"domain not with trailing dot", {".a.example", PARTIAL, "", "", ""}, "sub.a.example.", "", 0},
    {"domain path still tested", {".a.example", EXACT, "x", "", ""}, "sub.a.example", "y", 0},
};

class FilterMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FilterMatch, Table) {
    const MatchCase& c = GetParam();
    FilterList list;
    list.add(c.rule.host, c.rule.type, c.rule.exact, c.rule.start, c.rule.end);
    EXPECT_EQ(c.expected, list.matchFilters(c.host, c.path)) << c.what;
}

// GoogleTest accepts only letters, digits and underscores in these names, so "exact ignores
// start/end" becomes "exact_ignores_start_end".
INSTANTIATE_TEST_SUITE_P(Cases, FilterMatch, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& info) {
                             std::string n;
                             // isalnum is undefined for negative values, hence the cast to
                             // unsigned char.
                             for (const char* p = info.param.what; *p; ++p)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

TEST(FilterList, EmptyListMatchesNothingAndAnyRuleOfManyMatches) {
    FilterList list;
    EXPECT_EQ(0, list.matchFilters("h", ""));
    list.add("other", EXACT, "", "", "");
    list.add("h", EXACT, "a", "", "");
    list.add("h", PARTIAL, "", "b", "");
    // This rule fits every path, but only on its own host, so it must not make h match "c" below.
    list.add("zz", PARTIAL, "", "", "");
    EXPECT_EQ(1, list.matchFilters("h", "a"));
    EXPECT_EQ(1, list.matchFilters("h", "bx"));
    EXPECT_EQ(0, list.matchFilters("h", "c"));
}

TEST(FilterList, RuleWithUnknownTypeOrAbsentTextsFromElsewhere) {
    FilterList list;
    // A type that is neither EXACT nor PARTIAL matches nothing, even with empty texts that would
    // fit under both.
    Filter* odd = list.add("h", (PathType)7, "", "", "");
    EXPECT_EQ(0, list.matchFilters("h", ""));
    // Rules made some other way may hold absent texts: absent name never
    // matches; absent start/end skip that half of a PARTIAL test.
    odd->pathType = PARTIAL;
    // The rule owns its texts as new[] arrays. Each one is freed and then set to null, or the list
    // would later free it a second time.
    delete[] odd->start;
    odd->start = nullptr;
    delete[] odd->end;
    odd->end = nullptr;
    EXPECT_EQ(1, list.matchFilters("h", "anything"));
    delete[] odd->name;
    odd->name = nullptr;
    EXPECT_EQ(0, list.matchFilters("h", "anything"));
}

// Hosts in list order, checking on the way that each prev points to the rule just passed and that
// the first rule has none. Callers thereby test the links in both directions.
std::vector<std::string> hosts(const FilterList& list) {
    std::vector<std::string> out;
    const Filter* prev = nullptr;
    for (const Filter* r = list.f; r; r = r->next) {
        EXPECT_EQ(prev, r->prev) << "broken back link at " << r->name;
        out.push_back(r->name);
        prev = r;
    }
    return out;
}

TEST(FilterList, AddGoesToHeadCopyKeepsOrderAndDropsNumbers) {
    FilterList list;
    list.add("a", EXACT, "1", nullptr, nullptr);
    // This form takes a length after each text and must stop there: the ones given here keep "b",
    // "2", "s" and "e" and drop the rest.
    list.add("bXX", 1, PARTIAL, "2zz", 1, "s!", 1, "e?", 1);
    list.add("c", EXACT, nullptr, "", "");
    EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), hosts(list));
    EXPECT_EQ(3u, list.count());

    const Filter* b = list.f->next;
    EXPECT_STREQ("2", b->exact);
    EXPECT_STREQ("s", b->start);
    EXPECT_STREQ("e", b->end);
    EXPECT_EQ(PARTIAL, b->pathType);
    EXPECT_STREQ("", list.f->exact);  // absent text stored as empty
    EXPECT_STREQ("", list.f->next->next->start);

    // The numbers are set so that the copy has something to drop; every rule in it must read -1.
    list.setNum(list.f, 0);
    list.setNum(list.f->next, 1);
    FilterList copy(list);
    EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), hosts(copy));
    for (const Filter* r = copy.f; r; r = r->next) EXPECT_EQ(-1, r->num);
    // This compares pointers, not characters: a shared text would be freed by both lists.
    EXPECT_NE(list.f->name, copy.f->name);  // own texts
    EXPECT_STREQ("s", copy.f->next->start);
}

TEST(FilterList, RemoveFirstMiddleAndLastKeepsLinks) {
    FilterList list;
    // Each add goes to the head, so the list reads a, b, c, d, e.
    for (const char* h : {"e", "d", "c", "b", "a"}) list.add(h, EXACT, "", "", "");
    list.remove(list.f);  // a
    // With a gone the head is b, so its next is c, a rule with neighbours on both sides.
    list.remove(list.f->next);  // c
    Filter* last = list.f;
    while (last->next) last = last->next;
    list.remove(last);  // e
    EXPECT_EQ((std::vector<std::string>{"b", "d"}), hosts(list));
}

// Numbers in list order, not in order of number; -1 marks a rule that has none.
std::vector<int> nums(const FilterList& list) {
    std::vector<int> out;
    for (const Filter* r = list.f; r; r = r->next) out.push_back(r->num);
    return out;
}

TEST(FilterList, NumberingFollowsSortedListBoxInsertAndRemove) {
    FilterList list;
    Filter* x = list.add("x", EXACT, "", "", "");
    Filter* c = list.add("c", EXACT, "", "", "");
    Filter* b = list.add("b", EXACT, "", "", "");
    Filter* a = list.add("a", EXACT, "", "", "");
    list.setNum(a, 0);
    list.setNum(b, 1);
    list.setNum(c, 2);
    // The list reads a, b, c, x, the reverse of the order of adding, and x has no number yet.
    EXPECT_EQ((std::vector<int>{0, 1, 2, -1}), nums(list));

    // Numbers from 1 upwards make room: b goes from 1 to 2 and c from 2 to 3, while a stays at 0.
    list.setNum(x, 1);  // inserted between a and b
    EXPECT_EQ((std::vector<int>{0, 2, 3, 1}), nums(list));
    // Number 1 belongs to x, which becomes -1, and the higher numbers close the gap.
    list.delNum(1);
    EXPECT_EQ((std::vector<int>{0, 1, 2, -1}), nums(list));

    // Dropping 2 shifts nothing, and inserting at 0 then moves a to 1 and b to 2.
    list.setNum(c, 0);  // moves: drops its old index first
    EXPECT_EQ((std::vector<int>{1, 2, 0, -1}), nums(list));
    // -1 means "no number" and must not be taken as an index, or every numbered rule would shift
    // down.
    list.delNum(-1);
    EXPECT_EQ((std::vector<int>{1, 2, 0, -1}), nums(list));
    list.clearNum();
    EXPECT_EQ((std::vector<int>{-1, -1, -1, -1}), nums(list));
}

TEST(ActiveFilters, SnapshotOutlivesReplacementAndRelease) {
    EXPECT_NE(nullptr, currentFilters());
    auto first = std::make_unique<FilterList>();
    first->add("h", EXACT, "old", "", "");
    setActiveFilters(std::move(first));

    std::shared_ptr<const FilterList> held = currentFilters();
    // Held as a shared_ptr so that the test can still use the list after it has been released.
    auto second = std::make_shared<FilterList>();
    second->add("h", EXACT, "new", "", "");
    setActiveFilters(second);

    EXPECT_EQ(1, held->matchFilters("h", "old"));  // still alive and unchanged
    EXPECT_EQ(1, currentFilters()->matchFilters("h", "new"));
    EXPECT_EQ(0, currentFilters()->matchFilters("h", "old"));

    releaseActiveFilters();
    // After a release there is still a list, an empty one, so callers can use the result without a
    // null check.
    ASSERT_NE(nullptr, currentFilters());
    EXPECT_EQ(0, currentFilters()->matchFilters("h", "new"));
    EXPECT_EQ(1, second->matchFilters("h", "new"));
}

// Workers read the list in force in each way the proxy does while it is
// replaced again and again: each read must see one whole published list,
// never a half-built one, a freed one or a mix of two.
const int kPublishedRules = 202;

// Publishes 200 filler rules, the blocked one and one named after the round, which makes the 202
// of kPublishedRules. Change the count here and there together.
void publishRound(int round) {
    auto list = std::make_unique<FilterList>();
    for (int i = 0; i < 200; ++i) list->add(("h" + std::to_string(i)).c_str(), PARTIAL, "", "p", "");
    list->add("blocked.example", EXACT, "x", "", "");
    list->add(("r" + std::to_string(round)).c_str(), EXACT, "", "", "");
    setActiveFilters(std::move(list));
}

// Every published list blocks blocked.example/x and lets blocked.example/y pass.
bool indexAnswersAsEveryList() {
    // The two calls may meet different lists if one is published in between; that does no harm,
    // because each list gives both answers.
    return matchActiveFilters("BLOCKED.example", "x") == 1 && matchActiveFilters("blocked.example", "y") == 0;
}

bool snapshotIsOneWholeList() {
    // Both checks use one snapshot, so the match and the count describe the same list.
    auto list = currentFilters();
    return list->matchFilters("blocked.example", "x") == 1 && list->count() == kPublishedRules;
}

struct ListReader {
    const char* way;
    bool (*readsAWholeList)();
};

const ListReader kListReaders[] = {
    {"the lookup by host made at publication", indexAnswersAsEveryList},
    {"a snapshot of the list", snapshotIsOneWholeList},
};

TEST(ActiveFiltersConcurrency, WorkersMatchWhileTheListIsReplaced) {
    for (const ListReader& reader : kListReaders) {
        SCOPED_TRACE(reader.way);
        // A list has to be in force before the workers start, or their first reads would find no
        // match and count as bad.
        publishRound(0);
        std::atomic<bool> stop{false};
        // The workers only count failures; the test thread checks the total once they have ended.
        std::atomic<int> bad{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                while (!stop)
                    if (!reader.readsAWholeList()) ++bad;
            });
        for (int round = 1; round < 300; ++round) publishRound(round);
        stop = true;
        // Joining comes before the release, since a worker still reading the emptied list would
        // count a false failure. It also ends every use of the locals captured by reference.
        for (auto& w : workers) w.join();
        releaseActiveFilters();
        EXPECT_EQ(0, bad.load());
    }
}

}  // namespace
