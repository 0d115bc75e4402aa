#include "filters/ListsInForce.h"

#include <atomic>

#include "platform/TextCase.h"

namespace {

// The published set lives on the heap and is never destroyed: a worker may
// still take a snapshot while static destructors run at program exit.
std::shared_ptr<const ListSet>& publishedSet() {
    static auto* slot = new std::shared_ptr<const ListSet>(std::make_shared<const ListSet>());
    return *slot;
}

std::string siteName(const std::string& site) {
    std::string name = site;
    for (char& c : name) c = lowerAscii(c);
    if (name.compare(0, 2, "*.") == 0) name.erase(0, 2);
    while (!name.empty() && name[0] == '.') name.erase(0, 1);
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

}  // namespace

bool ListSet::allowed(const std::string& host) const {
    if (allowedSites.empty() || host.empty()) return false;
    for (size_t at = 0; at != std::string::npos;) {
        // Each name from the host up: "a.b.example" then "b.example", "example".
        if (allowedSites.count(at ? host.substr(at) : host)) return true;
        size_t dot = host.find('.', at);
        at = dot == std::string::npos ? dot : dot + 1;
    }
    return false;
}

std::shared_ptr<const ListSet> currentListSet() { return std::atomic_load(&publishedSet()); }

void installLists(std::vector<ListInForce> lists, std::vector<std::string> allowedSites) {
    auto set = std::make_shared<ListSet>();
    for (ListInForce& list : lists)
        if (list.rules) set->lists.push_back(std::move(list));
    for (const std::string& site : allowedSites) {
        std::string name = siteName(site);
        if (!name.empty()) set->allowedSites.insert(name);
    }
    std::atomic_store(&publishedSet(), std::shared_ptr<const ListSet>(std::move(set)));
}
