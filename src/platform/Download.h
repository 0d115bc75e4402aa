// Fetching one file over http or https for the block-list subscriptions:
// libcurl (with its TLS) on Linux, WinHTTP (the system's TLS and
// certificates) on Windows. One blocking call, made from a background
// thread; it never goes through this program's own proxy.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

struct DownloadRequest {
    std::string url;           // http:// or https://
    std::string etag;          // sent as If-None-Match when not empty
    std::string lastModified;  // sent as If-Modified-Since when not empty
    // The upstream proxy to go through; an empty host means a direct
    // connection (the environment's proxy variables are never used: they
    // may name this very program).
    std::string proxyHost;
    unsigned short proxyPort = 0;
    size_t maxBytes = 50u << 20;  // a longer body is refused
};

struct DownloadResult {
    enum Outcome { ok, notModified, failed } outcome = failed;
    long status = 0;     // the final HTTP status; 0 when none came
    std::string body;    // ok: the whole body
    std::string etag;    // ok: the answer's ETag and Last-Modified
    std::string lastModified;
    std::string contentType;
    std::string error;   // failed: why, in words
};

// Follows up to 5 redirects, never from https to http. A status other than
// 200 and 304, a body cut short or longer than maxBytes, and any connection
// or certificate failure is `failed` with its reason.
DownloadResult download(const DownloadRequest& request);

}  // namespace plat
