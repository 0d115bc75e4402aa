// Getting a subscribed list's source (a download or a file), checking that
// it is a list, and keeping it as the list's copy: a failure of any kind
// keeps the last good copy and records why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filters/BlockLists.h"
#include "filters/Subscriptions.h"

// Where downloads go: an empty host is a direct connection.
struct UpstreamProxy {
    std::string host;
    unsigned short port = 0;
};

struct ListRefresh {
    bool ok = false;       // the copy is current: new, or the server's is unchanged
    bool changed = false;  // a new copy was written; `list` holds its rules
    std::shared_ptr<const CompiledList> list;
    ListReport report;
};

// Gets `list.source` now and updates `list` (copy, times, validators, rule
// count, error). With `conditional`, a download asks the server to answer
// "not modified" when its file is the copy's.
ListRefresh refreshList(Subscription& list, const UpstreamProxy& proxy, int64_t now,
                        bool conditional = true);

// Reads a list's copy; null (and `error` saying why) when it cannot be read
// or is no list.
std::shared_ptr<const CompiledList> readListCopy(const Subscription& list, std::string* error);

// A whole file into `data`; false, with `error` in words, when it cannot be
// read (missing, a folder, unreadable, over 50 MB).
bool readWholeFile(const std::string& path, std::string& data, std::string& error);

// The largest list accepted.
const size_t kMaxListBytes = 50u << 20;
// How soon a list whose update failed is tried again.
const int64_t kRetryAfterFailureSeconds = 3600;
