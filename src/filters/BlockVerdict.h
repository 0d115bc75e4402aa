// What decided that a request is blocked, for the answer the browser gets
// (the block page names it) and for the history. Made by the block
// decision; read by the proxy and the front ends.
#pragma once

#include <cstdint>
#include <string>

// What a request shows of where it comes from and what it is for, taken
// from its head before any header is removed. Null or empty: not sent.
struct BlockRequest {
    const char* host = nullptr;        // the URL's host, as the rules see it
    const char* path = nullptr;        // after the host's slash, query included
    bool isConnect = false;            // a tunnel: only the host is known
    const char* referer = nullptr;     // the browser's Referer value
    const char* origin = nullptr;      // the browser's Origin value
    const char* secFetchDest = nullptr;
    const char* accept = nullptr;
};

struct BlockVerdict {
    enum Source : uint8_t {
        kNotBlocked,
        kOwnRule,  // one of the user's own rules; `rule` is its text
        kList,     // a subscribed list; `list` is its name, `rule` the line
    };
    Source source = kNotBlocked;
    std::string list;
    std::string rule;
    explicit operator bool() const { return source != kNotBlocked; }
};
