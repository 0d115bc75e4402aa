// The changes a user makes to the subscribed lists and the allowed sites,
// shared by the Linux commands and the Windows Lists page. Each change is
// checked first and stored whole, or refused with a message and nothing
// changed.
#pragma once

#include <string>

#include "filters/BlockLists.h"
#include "filters/Subscriptions.h"

struct ListAdded {
    bool ok = false;
    bool alreadyThere = false;  // the source is subscribed already (as `list`)
    std::string error;          // why not, in words
    Subscription list;
    ListReport report;
    int number = 0;  // its place among the lists, from 1
};

// Subscribes to `source` (an http/https address, a file, or a known short
// name) under `name` ("" for its default name). The source is fetched now:
// one that is missing, unreadable or holds no list is refused.
ListAdded addList(const std::string& source, const std::string& name);

// Removes the list at `index` and its copy; false, with `error`, when the
// store could not be written.
bool removeList(int index, std::string* error);

// Adds or removes an allowed site; false, with `error`, when the name is
// no host name, is (not) there already, or the store could not be written.
bool addAllowedSite(const std::string& host, std::string* error, std::string* stored);
bool removeAllowedSite(const std::string& host, std::string* error);

// The skipped lines of a report, one text per reason that occurred
// ("Left out, page element (cosmetic) rules: 12"...).
std::vector<std::string> skippedLines(const ListReport& report);
