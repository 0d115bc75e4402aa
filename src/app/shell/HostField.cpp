/*
 * Splits URL text in a host field into host and path while keeping the selection on the same
 * characters, and decides what a typed "/" does there.
 */
#include "app/shell/HostField.h"

#include <algorithm>
#include <cstring>

namespace {
const char kScheme[] = "http:/";
const size_t kSchemeLen = sizeof kScheme - 1;
}  // namespace

HostFieldSplit splitHostField(const std::string& text, int selStart, int selEnd) {
    size_t skip = 0;
    for (;;) {
        if (skip < text.size() && text[skip] == '/')
            skip += 1;
        else if (text.compare(skip, kSchemeLen, kScheme) == 0)
            skip += kSchemeLen;
        else
            break;
    }
    HostFieldSplit out;
    out.stripped = skip > 0;
    std::string rest = text.substr(skip);
    // "*.example.com", as the list shows a domain rule, is kept as the
    // domain rule's own host ".example.com".
    if (rest.compare(0, 2, "*.") == 0) {
        rest.erase(0, 1);
        skip += 1;
        out.stripped = true;
    }
    out.selStart = std::max(0, selStart - int(skip));
    out.selEnd = std::max(0, selEnd - int(skip));
    size_t slash = rest.find('/');
    out.hasPath = slash != std::string::npos;
    if (out.hasPath) {
        out.host = rest.substr(0, slash);
        out.path = rest.substr(slash + 1);
        out.selStart = std::min(out.selStart, int(slash));
        out.selEnd = std::min(out.selEnd, int(slash));
    } else {
        out.host = rest;
    }
    return out;
}

bool slashEmptiesHostField(const std::string& text, int selStart, int selEnd) {
    if (selEnd != int(text.size()) || selStart < 0) return false;
    const size_t before = size_t(selStart);
    // The length test comes first, so the comparison stays within "http:"; a caret after "ht"
    // gives true.
    return before <= 5 && before <= text.size() && text.compare(0, before, "http:", before) == 0;
}
