#include "proxy/BrowserFacts.h"

#include <cstring>

#include "platform/TextCase.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

void BrowserFacts::note(const char* line, unsigned len) {
    const char* colon = static_cast<const char*>(memchr(line, ':', len));
    if (!colon) return;
    unsigned nameLen = unsigned(colon - line);
    while (nameLen && isBlank(line[nameLen - 1])) --nameLen;
    static const struct {
        const char* name;
        std::string BrowserFacts::*field;
    } kept[] = {
        {"referer", &BrowserFacts::referer},
        {"origin", &BrowserFacts::origin},
        {"sec-fetch-dest", &BrowserFacts::secFetchDest},
        {"accept", &BrowserFacts::accept},
    };
    for (const auto& k : kept) {
        if (strlen(k.name) != nameLen || !prefixNoCase(line, nameLen, k.name)) continue;
        std::string& field = this->*k.field;
        if (!field.empty()) return;
        const char* value = colon + 1;
        const char* end = line + len;
        while (value < end && isBlank(*value)) ++value;
        while (end > value && isBlank(end[-1])) --end;
        field.assign(value, size_t(end - value));
        return;
    }
}

BlockRequest blockRequestOf(const char* host, const char* path, bool isConnect,
                            const BrowserFacts& facts) {
    BlockRequest r;
    r.host = host;
    r.path = path;
    r.isConnect = isConnect;
    r.referer = orNull(facts.referer);
    r.origin = orNull(facts.origin);
    r.secFetchDest = orNull(facts.secFetchDest);
    r.accept = orNull(facts.accept);
    return r;
}
