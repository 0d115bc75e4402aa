// The block lists in force and the allowed sites: one immutable set,
// replaced whole by installLists and read by the block decision without a
// lock (a snapshot keeps the set it took alive).
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "filters/BlockLists.h"
#include "filters/CompiledList.h"

struct ListSet {
    std::vector<ListInForce> lists;
    std::unordered_set<std::string> allowedSites;  // lower case, no trailing dot

    // Whether `host` (lower case) is an allowed site or a name below one.
    bool allowed(const std::string& host) const;
};

// Never null: an empty set before anything is installed.
std::shared_ptr<const ListSet> currentListSet();
