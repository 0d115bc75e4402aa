#include "app/shell/ListEdits.h"

#include <cstdio>
#include <ctime>

#include "app/shell/ListUpdater.h"
#include "filters/ListUpdate.h"
#include "platform/Registry.h"
#include "platform/TextCase.h"

namespace {

const size_t kMaxListName = 100;

std::string nameProblem(const std::string& name) {
    if (name.empty()) return "a list's name must not be empty";
    if (name.size() > kMaxListName) return "a list's name is at most 100 characters";
    bool digits = true;
    for (char c : name) {
        if ((unsigned char)c < 0x20 || c == 0x7f) return "a list's name must not hold control characters";
        digits = digits && c >= '0' && c <= '9';
    }
    if (digits) return "a list's name must not be a number (numbers name lists by place)";
    return std::string();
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
    std::vector<Subscription> lists = loadSubscriptions();
    for (size_t i = 0; i < lists.size(); ++i)
        if (lists[i].source == source) {
            added.alreadyThere = added.ok = true;
            added.list = lists[i];
            added.number = int(i + 1);
            return added;
        }
    std::string name = nameArg.empty() ? defaultListName(source) : nameArg;
    added.error = nameProblem(name);
    if (!added.error.empty()) return added;
    // A default name that is taken gets a number; a chosen one is refused.
    if (findSubscription(lists, name.c_str()) >= 0 && !nameArg.empty()) {
        added.error = "there is a list named \"" + name + "\" already";
        return added;
    }
    for (unsigned n = 2; findSubscription(lists, name.c_str()) >= 0; ++n)
        name = defaultListName(source) + "-" + std::to_string(n);

    Subscription list;
    list.name = name;
    list.source = source;
    list.copyFile = newCopyFile(name, lists);
    ListRefresh refresh = refreshList(list, listDownloadProxy(), int64_t(time(nullptr)), false);
    if (!refresh.ok) {
        added.error = list.lastError;
        return added;
    }
    added.report = refresh.report;
    bool saved;
    {
        reg::Batch batch;
        lists = loadSubscriptions();
        lists.push_back(list);
        saved = saveSubscriptions(lists);
    }
    if (!saved) {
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

bool removeList(int index, std::string* error) {
    Subscription gone;
    bool saved;
    {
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

bool addAllowedSite(const std::string& host, std::string* error, std::string* stored) {
    std::string site = allowedSiteName(host.c_str());
    if (site.empty()) {
        *error = "\"" + host + "\" is not a host name (as in: example.com)";
        return false;
    }
    *stored = site;
    bool saved;
    {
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

bool removeAllowedSite(const std::string& host, std::string* error) {
    std::string site = allowedSiteName(host.c_str());
    bool saved;
    {
        reg::Batch batch;
        std::vector<std::string> sites = loadAllowedSites();
        size_t before = sites.size();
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
    for (int r = 0; r < kListSkipReasons; ++r)
        if (report.skipped[r])
            lines.push_back(std::string("Left out, ") + kListSkipReasonText[r] + ": " +
                            std::to_string(report.skipped[r]));
    return lines;
}
