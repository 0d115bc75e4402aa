/*
 * Carries out edits to the stored subscriptions and allowed sites as load, change and save cycles
 * on the settings store. Each cycle loads afresh under the store lock, so an edit made by another
 * process is neither missed nor written over. The store lock is released before installStoredLists
 * puts the result in force, and that happens only after a successful save. Adding a list is the
 * long path: it downloads first without the lock, then repeats its checks under it.
 */
#include "app/shell/ListEdits.h"

#include <cstdio>
#include <ctime>

#include "app/shell/ListUpdater.h"
#include "filters/ListUpdate.h"
#include "platform/Registry.h"
#include "platform/ReplaceFile.h"
#include "platform/StaleTemporaries.h"
#include "platform/StoreLock.h"
#include "platform/TextCase.h"

namespace {

const size_t kMaxListName = 100;

// Returns "" for a usable name, otherwise the reason it is refused. Length is counted in bytes, so
// a name with multi-byte characters reaches the limit sooner.
std::string nameProblem(const std::string& name) {
    if (name.empty()) return "a list's name must not be empty";
    if (name.size() > kMaxListName) return "a list's name is at most 100 characters";
    bool digits = true;
    for (char c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        if ((unsigned char)c < 0x20 || c == 0x7f) return "a list's name must not hold control characters";
        digits = digits && c >= '0' && c <= '9';
    }
    // One non-digit is enough to pass: "2024" is refused, "2024-ads" is not.
    if (digits) return "a list's name must not be a number (numbers name lists by place)";
    return std::string();
}

// The name a new list gets among `lists`: `chosen`, or (none chosen) its
// source's default name, numbered when that is taken. "" and `error` set
// when a chosen name is taken or no name at all.
std::string nameAmong(const std::vector<Subscription>& lists, const std::string& source,
                      const std::string& chosen, std::string* error) {
    std::string name = chosen.empty() ? defaultListName(source) : chosen;
    *error = nameProblem(name);
    if (!error->empty()) return std::string();
    // A default name that is taken gets a number; a chosen one is refused.
    if (findSubscription(lists, name.c_str()) >= 0 && !chosen.empty()) {
        *error = "there is a list named \"" + name + "\" already";
        return std::string();
    }
    // Counting starts at 2: with "ads" and "ads-2" taken, the result is "ads-3". A chosen name
    // never enters this loop, since a taken one was refused above.
    for (unsigned n = 2; findSubscription(lists, name.c_str()) >= 0; ++n)
        name = defaultListName(source) + "-" + std::to_string(n);
    return name;
}

// The index of the list with exactly this source, or -1. The comparison is case-sensitive.
int subscribed(const std::vector<Subscription>& lists, const std::string& source) {
    for (size_t i = 0; i < lists.size(); ++i)
        if (lists[i].source == source) return int(i);
    return -1;
}

// A repeated subscription counts as success and reports the existing list; `index` must be valid
// in `lists`.
void alreadyThere(ListAdded& added, const std::vector<Subscription>& lists, int index) {
    added.alreadyThere = added.ok = true;
    added.list = lists[size_t(index)];
    added.number = index + 1;
}

}  // namespace

ListAdded addList(const std::string& sourceArg, const std::string& nameArg) {
    ListAdded added;
    const char* known = knownListAddress(sourceArg.c_str());
    std::string source = known ? std::string(known) : sourceArg;
    if (source.empty()) {
        added.error = "the source is empty";
        return added;
    }
    if (source.find("://") != std::string::npos && !isAddressSource(source)) {
        added.error = "a source is an http:// or https:// address, or a file";
        return added;
    }
    // This first look only spares a needless download; the answer that counts is worked out again
    // under the lock.
    std::vector<Subscription> lists = loadSubscriptions();
    if (int at = subscribed(lists, source); at >= 0) {
        alreadyThere(added, lists, at);
        return added;
    }
    std::string name = nameAmong(lists, source, nameArg, &added.error);
    if (name.empty()) return added;

    // Fetched into a copy of this process's own, without the store's lock:
    // a download may take minutes, and every change to the store would
    // wait for it. The list's name and copy are settled afterwards, under
    // the lock, among the lists as they are stored then.
    Subscription list;
    list.name = name;
    list.source = source;
    // The process id keeps two processes that add lists at once from writing the same file.
    list.copyFile = "adding-" + std::to_string(plat::currentProcessId()) + "-" + newCopyFile(name, lists);
    ListRefresh refresh = refreshList(list, listDownloadProxy(), int64_t(time(nullptr)), false);
    // Kept now because list.copyFile is changed below, after which copyPath no longer leads to the
    // downloaded file.
    std::string fetched = copyPath(list);
    if (!refresh.ok) {
        added.error = list.lastError;
        return added;
    }
    added.report = refresh.report;
    bool saved;
    {
        plat::StoreLock lock;  // before the batch, as every writer takes them
        // Destroyed in reverse order, the batch ends before the lock is released, on the early
        // returns too.
        reg::Batch batch;
        lists = loadSubscriptions();
        if (int at = subscribed(lists, source); at >= 0) {
            remove(fetched.c_str());
            alreadyThere(added, lists, at);
            return added;
        }
        // The name may have been taken during the download: a default one then moves on to the
        // next free number, a chosen one is refused.
        list.name = nameAmong(lists, source, nameArg, &added.error);
        if (list.name.empty()) {
            remove(fetched.c_str());
            return added;
        }
        list.copyFile = newCopyFile(list.name, lists);
        std::string bytes, why;
        // The replacement is attempted only when the whole download could be read, so a failed
        // read never overwrites the final copy.
        bool copied = readWholeFile(fetched, bytes, why) &&
                      replaceFileContents(copyPath(list).c_str(), bytes.data(), bytes.size()) ==
                          ReplaceResult::ok;
        remove(fetched.c_str());
        if (!copied) {
            added.error = "the copy could not be written to " + copyPath(list);
            return added;
        }
        lists.push_back(list);
        saved = saveSubscriptions(lists);
    }
    if (!saved) {
        // No stored list refers to this copy, so it would otherwise be left behind.
        remove(copyPath(list).c_str());
        added.error = std::string("the settings store could not be written");
        return added;
    }
    added.ok = true;
    added.list = list;
    added.number = int(lists.size());
    installStoredLists();
    return added;
}

// `index` counts from 0, unlike ListAdded::number. The copy is deleted only after the save, so a
// failed save leaves the list with its copy.
bool removeList(int index, std::string* error) {
    Subscription gone;
    bool saved;
    {
        plat::StoreLock lock;  // before the batch, as every writer takes them
        reg::Batch batch;
        std::vector<Subscription> lists = loadSubscriptions();
        if (index < 0 || size_t(index) >= lists.size()) {
            *error = "there is no such list";
            return false;
        }
        gone = lists[size_t(index)];
        lists.erase(lists.begin() + index);
        saved = saveSubscriptions(lists);
    }
    if (!saved) {
        *error = "the settings store could not be written";
        return false;
    }
    remove(copyPath(gone).c_str());
    installStoredLists();
    return true;
}

// `stored` receives the name in the form allowedSiteName gives it, and is filled even when the
// site turns out to be present already.
bool addAllowedSite(const std::string& host, std::string* error, std::string* stored) {
    std::string site = allowedSiteName(host.c_str());
    if (site.empty()) {
        *error = "\"" + host + "\" is not a host name (as in: example.com)";
        return false;
    }
    *stored = site;
    bool saved;
    {
        plat::StoreLock lock;  // before the batch, as every writer takes them
        reg::Batch batch;
        std::vector<std::string> sites = loadAllowedSites();
        for (const std::string& s : sites)
            if (equalsNoCase(s.c_str(), site.c_str())) {
                *error = site + " is allowed already";
                return false;
            }
        sites.push_back(site);
        saved = saveAllowedSites(sites);
    }
    if (!saved) *error = "the settings store could not be written";
    if (saved) installStoredLists();
    return saved;
}

// Text that is no host name yields an empty `site`, which matches nothing and ends in the same
// refusal as an unknown site.
bool removeAllowedSite(const std::string& host, std::string* error) {
    std::string site = allowedSiteName(host.c_str());
    bool saved;
    {
        plat::StoreLock lock;  // before the batch, as every writer takes them
        reg::Batch batch;
        std::vector<std::string> sites = loadAllowedSites();
        size_t before = sites.size();
        // Stepping back after an erase keeps the next entry from being skipped. At index 0 the
        // unsigned i wraps round and ++i brings it back to 0. Every match is removed, not just the
        // first.
        for (size_t i = 0; i < sites.size(); ++i)
            if (!site.empty() && equalsNoCase(sites[i].c_str(), site.c_str())) sites.erase(sites.begin() + long(i--));
        if (sites.size() == before) {
            *error = "\"" + host + "\" is not an allowed site";
            return false;
        }
        saved = saveAllowedSites(sites);
    }
    if (!saved) *error = "the settings store could not be written";
    if (saved) installStoredLists();
    return saved;
}

std::vector<std::string> skippedLines(const ListReport& report) {
    std::vector<std::string> lines;
    // Lines follow the order of the reason numbers; a report with nothing skipped gives an empty
    // vector.
    for (int r = 0; r < kListSkipReasons; ++r)
        if (report.skipped[r])
            lines.push_back(std::string("Left out, ") + kListSkipReasonText[r] + ": " +
                            std::to_string(report.skipped[r]));
    return lines;
}
