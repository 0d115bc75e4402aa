// One request as the block lists see it: its URL as text, the names of its
// host, its tokens, its type and its page, worked out once per request and
// shared by every list it is matched against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/BlockVerdict.h"

// The hash the lists' indexes keep for a host name or a token (lower case).
uint64_t listTextHash(const char* text, size_t len);

// Whether a byte of a URL is a separator, as '^' in a pattern reads it:
// anything but a letter, a digit or one of _ - . %
inline bool isListSeparator(char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '-' || c == '.' || c == '%');
}

// Whether a byte belongs to a token: what the indexes cut URLs into.
inline bool isListTokenByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%';
}

// The request type bit from Sec-Fetch-Dest, else from Accept, else from the
// path's extension where that leaves no doubt; 0 when nothing tells.
uint16_t requestTypeOf(const char* secFetchDest, const char* accept, const char* path);

// The host of an absolute URL ("https://host:port/..."), lower case; empty
// when it has none ("null", a bare path).
std::string urlHost(const char* url);

class ListRequest {
public:
    // Fills the object for one request (a request of its own each time).
    void set(const BlockRequest& request);
    // The page itself, as its document request would be seen (for the
    // lists' whole-page exceptions); false when the request shows no page.
    bool setPageOf(const ListRequest& request);

    std::string url;      // "http://host/path", lower case
    std::string urlCase;  // the same as sent
    size_t hostBegin = 0, hostEnd = 0;
    bool isConnect = false;
    uint16_t type = 0;  // a RequestType bit; 0 unknown
    std::string pageUrl;   // the page's URL (Referer, else Origin); "" none
    std::string pageHost;  // its host, lower case; "" when no page
    // The URL's tokens: hash and where each begins in `url`, by hash, the
    // places of one token side by side in URL order.
    struct Token {
        uint64_t hash;
        uint32_t at;
        bool operator<(const Token& o) const { return hash != o.hash ? hash < o.hash : at < o.at; }
    };
    std::vector<Token> tokens;
    std::vector<size_t> nameStarts;     // where each name of the host begins (the host first)
    std::vector<uint64_t> nameHashes;   // their hashes, host to top-level name

    bool hasPage() const { return !pageHost.empty(); }
    // Registrable domains by the Public Suffix List (a host itself when it
    // has none: an address), worked out at first use.
    const std::string& requestDomain() const;
    const std::string& pageDomain() const;

private:
    void setUrl(const char* scheme, const char* host, size_t hostLen, const char* path);
    mutable std::string requestDomain_, pageDomain_;
    mutable bool haveRequestDomain_ = false, havePageDomain_ = false;
};
