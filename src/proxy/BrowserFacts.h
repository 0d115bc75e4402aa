// What the browser's own header lines say about where a request comes from
// and what it is for, kept before the privacy rules remove any of them: the
// block lists decide by the page and the request type.
#pragma once

#include <string>

#include "filters/BlockVerdict.h"

struct BrowserFacts {
    std::string referer, origin, secFetchDest, accept;

    // Notes one whole header line (folded lines already joined) if it is
    // one of those four; the first of each counts.
    void note(const char* line, unsigned len);
};

// The request for the block decision: `host` and `path` as the rules see
// them, the page and type facts from `facts` (which must outlive it).
BlockRequest blockRequestOf(const char* host, const char* path, bool isConnect,
                            const BrowserFacts& facts);
