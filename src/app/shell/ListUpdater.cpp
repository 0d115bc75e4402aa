#include "app/shell/ListUpdater.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "filters/BlockLists.h"
#include "filters/ListUpdate.h"
#include "platform/Critical.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StoreLock.h"
#include "platform/TextCase.h"
#include "platform/Threads.h"
#include "settings/SettingsSnapshot.h"

namespace {

// The compiled copies by copy file, with what identified the copy then:
// a store change that leaves a list's copy as it was costs no reading. The
// stored facts alone do not tell two updates in one second with the same
// rule count apart (another process, a command, may have made both); the
// copy file's stamp does.
struct CachedCopy {
    int64_t updated;
    unsigned rules;
    plat::FileStamp stamp;
    std::shared_ptr<const CompiledList> list;
};
Critical::Section csLists;  // the cache and the installation made from it
std::map<std::string, CachedCopy> cache;
std::atomic<int64_t> earliestDue{INT64_MAX};
std::atomic<bool> wakeUp{false};
std::atomic<bool> started{false};

int64_t now() { return int64_t(time(nullptr)); }

bool isLoopbackName(const char* host) {
    return equalsNoCase(host, "localhost") || equalsNoCase(host, "::1") ||
           startsWithNoCase(host, "127.");
}

}  // namespace

UpstreamProxy listDownloadProxy() {
    auto s = currentSettings();
    UpstreamProxy proxy;
    if (!s->useprox || !s->proxname[0]) return proxy;
    if (isLoopbackName(s->proxname) && s->proxport == s->myPort) return proxy;
    proxy.host = s->proxname;
    proxy.port = s->proxport;
    return proxy;
}

namespace {

// The copies that must be read, each on a thread of its own: start-up
// with several long lists takes as long as the longest, not their sum.
void readCopies(const std::vector<const Subscription*>& toRead,
                std::vector<std::shared_ptr<const CompiledList>>& read, std::vector<std::string>& errors) {
    read.assign(toRead.size(), nullptr);
    errors.assign(toRead.size(), std::string());
    std::vector<std::thread> readers;
    for (size_t i = 0; i < toRead.size(); ++i) {
        auto one = [&, i] { read[i] = readListCopy(*toRead[i], &errors[i]); };
        if (i + 1 == toRead.size()) {
            one();  // the last on this thread
        } else {
            try {
                readers.emplace_back(one);
            } catch (const std::system_error&) {
                one();
            }
        }
    }
    for (std::thread& t : readers) t.join();
}

// Under csLists: the set in force made from `lists` and `sites`. Nothing
// here touches the settings store: a thread holding a batch of it may be
// waiting for csLists.
std::vector<std::string> install(const std::vector<Subscription>& lists,
                                 std::vector<std::string> sites) {
    std::vector<std::string> problems;
    std::vector<ListInForce> inForce;
    std::map<std::string, CachedCopy> kept;
    std::vector<const Subscription*> toRead;
    std::vector<plat::FileStamp> stamps;  // of the copies to read, taken before reading
    int64_t due = INT64_MAX;
    for (const Subscription& s : lists) {
        due = std::min(due, s.nextUpdate);
        plat::FileStamp stamp = plat::fileStamp(copyPath(s).c_str());
        auto held = cache.find(s.copyFile);
        if (held != cache.end() && held->second.updated == s.lastUpdated &&
            held->second.rules == s.rules && held->second.stamp == stamp) {
            kept[s.copyFile] = held->second;
        } else if (s.lastUpdated) {
            toRead.push_back(&s);
            stamps.push_back(stamp);
        }
    }
    std::vector<std::shared_ptr<const CompiledList>> read;
    std::vector<std::string> errors;
    readCopies(toRead, read, errors);
    for (size_t i = 0; i < toRead.size(); ++i) {
        kept[toRead[i]->copyFile] = {toRead[i]->lastUpdated, toRead[i]->rules, stamps[i], read[i]};
        if (!read[i]) problems.push_back(toRead[i]->name + ": " + errors[i]);
    }
    for (const Subscription& s : lists) {
        auto held = kept.find(s.copyFile);
        if (held != kept.end() && held->second.list) inForce.push_back({s.name, held->second.list});
    }
    cache.swap(kept);
    installLists(std::move(inForce), std::move(sites));
    earliestDue = due;
    return problems;
}

uint32_t updaterThread(void*) {
    for (;;) {
        plat::sleepMs(1000);
        bool asked = wakeUp.exchange(false);
        if (!asked && now() < earliestDue.load()) continue;
        updateStoredLists({}, !asked);
    }
    return 0;
}

}  // namespace

std::vector<std::string> installStoredLists() {
    std::vector<Subscription> lists = loadSubscriptions();
    std::vector<std::string> sites = loadAllowedSites();
    Critical guard(csLists);
    return install(lists, std::move(sites));
}

std::vector<ListUpdateOutcome> updateStoredLists(const std::vector<int>& which, bool onlyDue) {
    std::vector<Subscription> lists = loadSubscriptions();
    std::vector<ListUpdateOutcome> outcomes;
    UpstreamProxy proxy = listDownloadProxy();
    int64_t t = now();
    for (size_t i = 0; i < lists.size(); ++i) {
        bool named = which.empty();
        for (int w : which) named = named || size_t(w) == i;
        if (!named || (onlyDue && lists[i].nextUpdate > t)) continue;
        ListUpdateOutcome outcome;
        outcome.list = lists[i];
        // Nothing is held while the download runs.
        ListRefresh refresh = refreshList(outcome.list, proxy, now());
        outcome.ok = refresh.ok;
        outcome.changed = refresh.changed;
        if (refresh.list) {
            plat::FileStamp stamp = plat::fileStamp(copyPath(outcome.list).c_str());
            Critical guard(csLists);
            cache[outcome.list.copyFile] = {outcome.list.lastUpdated, outcome.list.rules, stamp, refresh.list};
        }
        outcomes.push_back(std::move(outcome));
    }
    if (outcomes.empty()) {
        // Nothing was due after all (the lists changed meanwhile): the
        // thread waits for the next list that is.
        int64_t due = INT64_MAX;
        for (const Subscription& s : lists) due = std::min(due, s.nextUpdate);
        earliestDue = due;
        return outcomes;
    }

    // What came of each goes back into the lists as stored now: one removed
    // or changed meanwhile (by a command, a page) keeps the change.
    std::vector<Subscription> stored;
    {
        // From the reading to the save: a command or page changing the
        // lists meanwhile waits, and its change is not written over. Let
        // go before the copies are put in force, which reads no store.
        plat::StoreLock lock;
        reg::Batch batch;
        stored = loadSubscriptions();
        for (const ListUpdateOutcome& o : outcomes)
            for (Subscription& s : stored)
                if (s.name == o.list.name && s.source == o.list.source && s.copyFile == o.list.copyFile)
                    s = o.list;
        saveSubscriptions(stored);
    }
    std::vector<std::string> sites = loadAllowedSites();
    Critical guard(csLists);
    install(stored, std::move(sites));
    return outcomes;
}

bool startListUpdater() {
    if (started.exchange(true)) return true;
    return plat::startThread(updaterThread, nullptr, plat::kPriorityNormal);
}

void requestListUpdate() { wakeUp = true; }
