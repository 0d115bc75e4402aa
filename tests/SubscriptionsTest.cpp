// What is kept of the subscribed lists and the allowed sites: the short
// names' addresses, the stored facts (settings store) and the copies, and
// an update from a file source that keeps the last good copy on failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filters/ListUpdate.h"
#include "filters/Subscriptions.h"
#include "platform/Registry.h"
#include "platform/ReplaceFile.h"
#include "settings/Settings.h"

namespace {

// Empties both keys the lists are kept under. create() comes first so that a key which is not
// there yet is no special case, and a key that cannot be opened is passed over.
void wipeLists() {
    for (const char* path : {"Software\\Larkspire\\Hushnet\\lists", "Software\\Larkspire\\Hushnet\\allowed"}) {
        reg::Key key;
        if (!key.create(path)) continue;
        char name[256];
        // Asks for index 0 each time, since a deletion moves the next name into that place;
        // counting upward would skip names. A deletion that fails also ends the loop, so it cannot
        // spin on a key that stays.
        while (key.enumKey(0, name, sizeof name) && key.deleteKey(name)) {
        }
    }
}

// The result and the error text are dropped: a failed read shows only as a mismatch in the
// caller's comparison.
std::string slurp(const std::string& path) {
    std::string data, error;
    readWholeFile(path, data, error);
    return data;
}

}  // namespace

// Letter case does not matter, but the whole name must fit: "easylist.txt" is no short name and
// gives nullptr.
TEST(Subscriptions, ShortNamesMapToTheirUsualAddresses) {
    EXPECT_STREQ(knownListAddress("easylist"), "https://easylist.to/easylist/easylist.txt");
    EXPECT_STREQ(knownListAddress("EasyPrivacy"), "https://easylist.to/easylist/easyprivacy.txt");
    EXPECT_STREQ(knownListAddress("peter-lowe"),
                 "https://pgl.yoyo.org/adservers/serverlist.php?hostformat=adblockplus&showintro=0&mimetype=plaintext");
    EXPECT_EQ(knownListAddress("easylist.txt"), nullptr);
    EXPECT_EQ(knownListAddress(""), nullptr);
    // The way back has to know the address itself: by the rule for other addresses, the last path
    // part without query and ending, this one would be named "serverlist".
    EXPECT_EQ(defaultListName(knownListAddress("peter-lowe")), "peter-lowe");
}

TEST(Subscriptions, NamesHostsAndFilesTakeTheirStoredForms) {
    // The name is the last path part without query and ending, with backslashes also taken as
    // separators. An address without a path falls back to the first label of its host, so
    // lists.example gives "lists".
    struct { const char* source; const char* name; } names[] = {
        {"https://lists.example/filters/ads.txt", "ads"},
        {"https://lists.example/get?list=x", "get"},
        {"http://lists.example/", "lists"},
        {"/home/me/hosts", "hosts"},
        {"C:\\Lists\\My List.txt", "My List"},
    };
    for (auto& c : names) EXPECT_EQ(defaultListName(c.source), c.name) << c.source;

    // Stored names are lower case, without a leading "*." or dot and without a final dot. An empty
    // result means the text was refused, as for an address with a scheme or an empty label.
    struct { const char* typed; const char* stored; } hosts[] = {
        {"Shop.Example", "shop.example"}, {"*.shop.example", "shop.example"},
        {".shop.example.", "shop.example"}, {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"http://shop.example/", ""}, {"shop example", ""}, {"a..b", ""}, {"", ""}, {"*.", ""},
    };
    for (auto& c : hosts) EXPECT_EQ(allowedSiteName(c.typed), c.stored) << c.typed;

    std::vector<Subscription> lists(2);
    lists[0].name = "EasyList";
    lists[0].copyFile = "easylist.txt";
    lists[1].name = "Mine";
    lists[1].copyFile = "easylist-2.txt";
    // The clash is looked for among the copy files, not the list names: easylist.txt and
    // easylist-2.txt are taken, the second by "Mine", so the next free number is 3.
    EXPECT_EQ(newCopyFile("easylist", lists), "easylist-3.txt");
    // The space, both slashes and both dots each become an underscore, so a list's name cannot
    // lead its copy out of the folder.
    EXPECT_EQ(newCopyFile("My List/../x", lists), "my_list____x.txt");
    // A list is found by its name in any letter case or by its number counted from 1, while the
    // result is an index from 0: "1" gives 0, and "3" is past the two lists.
    EXPECT_EQ(findSubscription(lists, "mine"), 1);
    EXPECT_EQ(findSubscription(lists, "1"), 0);
    EXPECT_EQ(findSubscription(lists, "3"), -1);
    EXPECT_EQ(findSubscription(lists, "0"), -1);
    EXPECT_EQ(findSubscription(lists, "nothing"), -1);
}

TEST(Subscriptions, StoredWholeAndReadBackInOrder) {
    wipeLists();
    Subscription a;
    a.name = "first";
    a.source = "https://lists.example/a.txt";
    a.copyFile = "first.txt";
    a.lastUpdated = 1799000000;
    a.nextUpdate = 1799345600;
    a.etag = "\"abc\"";
    a.lastModified = "Mon, 04 Jan 2027 10:00:00 GMT";
    a.lastError = "the server answered 503";
    a.rules = 71234;
    Subscription b;
    b.name = "second";
    b.source = "easyprivacy";  // as the Windows setup stores it
    b.copyFile = "second.txt";
    ASSERT_TRUE(saveSubscriptions({a, b, a}));
    ASSERT_TRUE(saveSubscriptions({a, b}));  // replaces the three whole
    std::vector<Subscription> got = loadSubscriptions();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, a.name);
    EXPECT_EQ(got[0].source, a.source);
    EXPECT_EQ(got[0].copyFile, a.copyFile);
    EXPECT_EQ(got[0].lastUpdated, a.lastUpdated);
    EXPECT_EQ(got[0].nextUpdate, a.nextUpdate);
    EXPECT_EQ(got[0].etag, a.etag);
    EXPECT_EQ(got[0].lastModified, a.lastModified);
    EXPECT_EQ(got[0].lastError, a.lastError);
    EXPECT_EQ(got[0].rules, a.rules);
    // The short name comes back as the full address, so callers of loadSubscriptions need not look
    // it up.
    EXPECT_EQ(got[1].source, "https://easylist.to/easylist/easyprivacy.txt");
    EXPECT_EQ(got[1].lastUpdated, 0);

    ASSERT_TRUE(saveAllowedSites({"shop.example", "bank.example"}));
    std::vector<std::string> sites = loadAllowedSites();
    EXPECT_EQ(sites.size(), 2u);
    wipeLists();
    EXPECT_TRUE(loadSubscriptions().empty());
}

TEST(Subscriptions, AFileSourceUpdatesTheCopyAndAFailureKeepsIt) {
    std::string source = listsFolder() + "-source.txt";
    const std::string list = "! Expires: 12 hours\n||ads.test^\n||track.test^\n";
    ASSERT_EQ(replaceFileContents(source.c_str(), list.data(), list.size()), ReplaceResult::ok);
    Subscription s;
    s.name = "file";
    s.source = source;
    s.copyFile = "file-test.txt";
    // The last argument is the current time in seconds, which makes the results exact: the list's
    // own 12 hours give 1000 + 43200 = 44200 for the next update. The call also fills in s, which
    // the later rounds go on with.
    ListRefresh r = refreshList(s, UpstreamProxy(), 1000);
    ASSERT_TRUE(r.ok) << s.lastError;
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.list);
    EXPECT_EQ(s.rules, 2u);
    EXPECT_EQ(s.lastUpdated, 1000);
    EXPECT_EQ(s.nextUpdate, 1000 + 12 * 3600);
    EXPECT_EQ(slurp(copyPath(s)), list);

    // Not a list any more, then gone: the copy and its count stay.
    const std::string comments = "! nothing here\n";
    ASSERT_EQ(replaceFileContents(source.c_str(), comments.data(), comments.size()), ReplaceResult::ok);
    // Round 0 reads a file with comments only; the remove at its end leaves round 1 with no file.
    // Both count the next attempt from 2000 but leave lastUpdated at 1000, the time of the last
    // good copy.
    for (int round = 0; round < 2; ++round) {
        r = refreshList(s, UpstreamProxy(), 2000);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(s.lastError.empty());
        EXPECT_EQ(s.rules, 2u);
        EXPECT_EQ(s.lastUpdated, 1000);
        EXPECT_EQ(s.nextUpdate, 2000 + kRetryAfterFailureSeconds);
        EXPECT_EQ(slurp(copyPath(s)), list);
        remove(source.c_str());
    }
    std::string error;
    EXPECT_TRUE(readListCopy(s, &error));
    remove(copyPath(s).c_str());
    EXPECT_FALSE(readListCopy(s, &error));
    EXPECT_FALSE(error.empty());
}
