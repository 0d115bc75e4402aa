/*
 * Moves subscription records and allowed host names between the settings store and plain vectors,
 * and derives the names, addresses and copy file names that go into them. A caller loads a vector,
 * changes it and saves it whole: a save deletes the subkeys and writes the new set under the store
 * lock and inside one batch. The helpers near the end only work on text and on the vectors passed
 * to them, so they need neither the lock nor a batch.
 */
#include "filters/Subscriptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StoreLock.h"
#include "platform/TextCase.h"
#include "settings/Settings.h"

namespace {

const char kListsKey[] = "Software\\Larkspire\\Hushnet\\lists";
const char kAllowedKey[] = "Software\\Larkspire\\Hushnet\\allowed";
const uint32_t kTextRead = 4096;

// One table: the short names and their addresses.
struct KnownList {
    const char* name;
    const char* address;
};
const KnownList kKnownLists[] = {
    {"easylist", "https://easylist.to/easylist/easylist.txt"},
    {"easyprivacy", "https://easylist.to/easylist/easyprivacy.txt"},
    {"peter-lowe",
     "https://pgl.yoyo.org/adservers/serverlist.php?hostformat=adblockplus&showintro=0&mimetype=plaintext"},
};

// A failed read gives "", the same as a stored empty text. loadSubscriptions relies on this to
// drop records that lack a name, source or file.
std::string readText(const reg::Key& key, const char* name) {
    char buf[kTextRead];
    buf[0] = 0;
    if (!key.readText(name, buf, sizeof buf)) return std::string();
    return buf;
}

// strtoll turns an empty or non-numeric text into 0, so a missing time reads as "never updated" or
// "due at once".
int64_t readTime(const reg::Key& key, const char* name) {
    return strtoll(readText(key, name).c_str(), nullptr, 10);
}

// Names of every subkey of `key`.
std::vector<std::string> subkeys(const reg::Key& key) {
    std::vector<std::string> names;
    // Holds the longest name allowedSiteName lets through, 253 characters, with its terminator.
    char name[256];
    for (uint32_t i = 0; key.enumKey(i, name, sizeof name); ++i) names.push_back(name);
    return names;
}

// The names are collected before the first delete, because removing keys while enumerating by
// index could shift the later ones and skip some.
bool deleteAllSubkeys(reg::Key& key) {
    bool ok = true;
    // deleteKey stands before `&& ok`, so one failure is remembered but the other keys are still
    // deleted.
    for (const std::string& name : subkeys(key)) ok = key.deleteKey(name.c_str()) && ok;
    return ok;
}

// Upper case is refused, so callers lower the character first.
bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// Follows the order of kKnownLists; a change in the number of rows has to be made here and in the
// header's array size too.
const char* const kKnownListNames[3] = {kKnownLists[0].name, kKnownLists[1].name,
                                        kKnownLists[2].name};

std::string listsFolder() { return plat::userFilePath(gfullfilename, "lists"); }

std::string copyPath(const Subscription& list) {
    return listsFolder() + plat::kPathSeparator + list.copyFile;
}

std::vector<Subscription> loadSubscriptions() {
    std::vector<Subscription> lists;
    reg::Key key;
    if (!key.open(kListsKey)) return lists;
    // Stored as 1, 2, ...: shown in that order.
    for (unsigned n = 1;; ++n) {
        reg::Key one;
        // The first missing number ends the list: with 1, 2 and 4 stored, 4 is not read. Saving
        // numbers the keys without gaps.
        if (!one.open(key, std::to_string(n).c_str())) break;
        Subscription s;
        s.name = readText(one, "name");
        s.source = readText(one, "source");
        // A short name (as the Windows setup stores it) is its address.
        if (const char* address = knownListAddress(s.source.c_str())) s.source = address;
        s.copyFile = readText(one, "file");
        s.lastUpdated = readTime(one, "updated");
        s.nextUpdate = readTime(one, "next");
        s.etag = readText(one, "etag");
        s.lastModified = readText(one, "lastModified");
        s.lastError = readText(one, "error");
        uint32_t rules = 0;
        one.readDword("rules", &rules);
        s.rules = rules;
        // An incomplete record is passed over and reading goes on with the next number. The lists
        // after it move up one place, and the next save of this vector leaves the record out.
        if (s.name.empty() || s.source.empty() || s.copyFile.empty()) continue;
        lists.push_back(std::move(s));
    }
    return lists;
}

bool saveSubscriptions(const std::vector<Subscription>& lists) {
    bool ok = true;
    {
        plat::StoreLock lock;  // before the batch; a caller that read the lists holds it already
        reg::Batch batch;
        reg::Key key;
        if (!key.create(kListsKey)) return false;
        ok = deleteAllSubkeys(key);
        for (size_t i = 0; i < lists.size() && ok; ++i) {
            const Subscription& s = lists[i];
            reg::Key one;
            // lists[0] becomes key "1". The chain stops at the first write that fails, and the
            // loop condition then ends the loop.
            ok = one.create(key, std::to_string(i + 1).c_str()) &&
                 one.writeText("name", s.name.c_str()) &&
                 one.writeText("source", s.source.c_str()) &&
                 one.writeText("file", s.copyFile.c_str()) &&
                 one.writeText("updated", std::to_string(s.lastUpdated).c_str()) &&
                 one.writeText("next", std::to_string(s.nextUpdate).c_str()) &&
                 one.writeText("etag", s.etag.c_str()) &&
                 one.writeText("lastModified", s.lastModified.c_str()) &&
                 one.writeText("error", s.lastError.c_str()) && one.writeDword("rules", s.rules);
        }
    }
    // Asked only after the block has closed: locals go in reverse order, so the key and the batch
    // are destroyed while the lock is still held.
    return ok && reg::Batch::lastCommitOk();
}

std::vector<std::string> loadAllowedSites() {
    reg::Key key;
    if (!key.open(kAllowedKey)) return {};
    return subkeys(key);
}

bool saveAllowedSites(const std::vector<std::string>& sites) {
    bool ok = true;
    {
        plat::StoreLock lock;  // before the batch; a caller that read the lists holds it already
        reg::Batch batch;
        reg::Key key;
        if (!key.create(kAllowedKey)) return false;
        ok = deleteAllSubkeys(key);
        for (const std::string& site : sites) {
            reg::Key one;
            // The key name is the whole record; no values are written under it. After a failure
            // `ok &&` keeps further keys from being created.
            ok = ok && one.create(key, site.c_str());
        }
    }
    return ok && reg::Batch::lastCommitOk();
}

// The result points into the constant table, so it stays valid and is not to be freed.
const char* knownListAddress(const char* shortName) {
    for (const KnownList& k : kKnownLists)
        if (equalsNoCase(shortName, k.name)) return k.address;
    return nullptr;
}

bool isAddressSource(const std::string& source) {
    return startsWithNoCase(source.c_str(), "http://") || startsWithNoCase(source.c_str(), "https://");
}

std::string defaultListName(const std::string& source) {
    for (const KnownList& k : kKnownLists)
        if (source == k.address) return k.name;
    std::string s = source;
    // In an address the search starts behind "//". The query has to go before the last slash is
    // looked for, since a slash inside it would be taken for a path separator:
    // "/lists/ads.txt?v=a/b" gives "ads", not "b".
    size_t cut = s.find_first_of("?#", isAddressSource(s) ? s.find("//") + 2 : 0);
    if (cut != std::string::npos) s.erase(cut);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    size_t slash = s.find_last_of("/\\");
    std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
    size_t dot = base.rfind('.');
    // Only the last extension goes, so "a.b.txt" gives "a.b"; a name whose only dot comes first,
    // such as ".ads", stays whole.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base.empty() ? std::string("list") : base;
}

std::string newCopyFile(const std::string& name, const std::vector<Subscription>& lists) {
    std::string stem;
    for (char c : name) {
        char l = lowerAscii(c);
        // Separators, blanks, dots and non-ASCII bytes become '_', so the name cannot lead out of
        // the lists folder: "My List.v2" gives "my_list_v2".
        stem += (isHostChar(l) && l != '.') ? l : '_';
    }
    // An empty name gives "list"; one over 64 characters gives its first 64 followed by "list".
    if (stem.empty() || stem.size() > 64) stem = stem.substr(0, 64) + "list";
    for (unsigned n = 1;; ++n) {
        std::string file = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
        bool used = false;
        // Case is ignored so that two lists do not share one file where the file system ignores
        // it. Only the records count; the folder is not looked at.
        for (const Subscription& s : lists) used = used || equalsNoCase(s.copyFile.c_str(), file.c_str());
        if (!used) return file;
    }
}

std::string allowedSiteName(const char* text) {
    std::string host;
    for (const char* p = text; *p; ++p) host += lowerAscii(*p);
    // One "*." is removed, so "*.Example.com." ends as "example.com", while a second '*' is left
    // for the character check to refuse.
    if (host.compare(0, 2, "*.") == 0) host.erase(0, 2);
    while (!host.empty() && host[0] == '.') host.erase(0, 1);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty() || host.size() > 253) return std::string();
    for (char c : host)
        if (!isHostChar(c)) return std::string();
    if (host.find("..") != std::string::npos) return std::string();
    return host;
}

// Names are tried first, so a list named "2" is found before the second list.
int findSubscription(const std::vector<Subscription>& lists, const char* nameOrNumber) {
    for (size_t i = 0; i < lists.size(); ++i)
        if (equalsNoCase(lists[i].name.c_str(), nameOrNumber)) return int(i);
    char* end = nullptr;
    unsigned long n = strtoul(nameOrNumber, &end, 10);
    // The digit test refuses the blanks and signs strtoul would skip, and `!*end` refuses "2x". A
    // number too large for strtoul becomes ULONG_MAX and fails the range test.
    if (*nameOrNumber >= '0' && *nameOrNumber <= '9' && !*end && n >= 1 && n <= lists.size())
        return int(n - 1);
    return -1;
}
