#include "filters/BlockDecision.h"

#include "filters/Filter.h"
#include "filters/ListRequest.h"
#include "filters/ListsInForce.h"

namespace {

// What the lists make of a request: blocked by a rule of theirs unless an
// exception of any list allows it, or the page is one the lists' whole-page
// exceptions allow; an important rule beats both.
BlockVerdict listVerdict(const ListSet& set, const ListRequest& request) {
    BlockVerdict verdict;
    ListMatch blocked;
    const ListInForce* by = nullptr;
    for (const ListInForce& list : set.lists) {
        ListMatch m = list.rules->block(request);
        if (m && (!blocked || (m.important && !blocked.important))) {
            blocked = m;
            by = &list;
        }
        if (blocked.important) break;
    }
    if (!blocked) return verdict;
    if (!blocked.important) {
        for (const ListInForce& list : set.lists)
            if (list.rules->allows(request)) return verdict;
        ListRequest page;
        if (page.setPageOf(request))
            for (const ListInForce& list : set.lists)
                if (list.rules->allowsPage(page)) return verdict;
    }
    verdict.source = BlockVerdict::kList;
    verdict.list = by->name;
    verdict.rule = blocked.line;
    return verdict;
}

}  // namespace

BlockVerdict decideBlock(const BlockRequest& request) {
    BlockVerdict verdict;
    std::shared_ptr<const ListSet> set = currentListSet();
    const char* host = request.host ? request.host : "";
    const char* path = request.isConnect || !request.path ? "" : request.path;
    // The allowed sites come first: nothing blocks them or their pages.
    // Made only when lists or allowed sites are in force. Not kept per
    // thread: emulated thread storage (MinGW) can deadlock the program's exit.
    ListRequest listRequest;
    bool prepared = false;
    if (!set->allowedSites.empty()) {
        listRequest.set(request);
        prepared = true;
        std::string name = listRequest.url.substr(listRequest.hostBegin,
                                                  listRequest.hostEnd - listRequest.hostBegin);
        if (set->allowed(name) || set->allowed(listRequest.pageHost)) return verdict;
    }
    if (matchActiveRule(host, path, verdict.rule)) {
        verdict.source = BlockVerdict::kOwnRule;
        return verdict;
    }
    if (set->lists.empty()) return verdict;
    if (!prepared) listRequest.set(request);
    return listVerdict(*set, listRequest);
}
