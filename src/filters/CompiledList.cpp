#include "filters/CompiledList.h"

#include <cstring>
#include <unordered_map>

#include "filters/HashOrder.h"

void HashIndex::build(const std::vector<uint64_t>& hashes, const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> order = orderByHash(hashes);
    ids_.resize(ids.size());
    for (size_t k = 0; k < order.size(); ++k) ids_[k] = ids[order[k]];
    groups_.clear();
    for (size_t k = 0; k < order.size();) {
        Group g{hashes[order[k]], uint32_t(k), uint32_t(k)};
        while (k < order.size() && hashes[order[k]] == g.hash) ++k;
        g.end = uint32_t(k);
        groups_.push_back(g);
    }
    groups_.shrink_to_fit();
    size_t size = 1;
    while (size < 2 * groups_.size()) size *= 2;
    slots_.assign(groups_.empty() ? 0 : size, 0);
    mask_ = size - 1;
    for (size_t n = 0; n < groups_.size(); ++n) {
        size_t at = groups_[n].hash & mask_;
        while (slots_[at]) at = (at + 1) & mask_;
        slots_[at] = uint32_t(n + 1);
    }
}

namespace {

bool isHostByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// A rule that reaches no further than the host: it can decide a CONNECT.
bool isPathLess(const ListRule& rule) {
    if (!rule.host.empty()) return rule.hostOnly();
    if (!rule.hostAnchor) return false;
    const std::string& p = rule.pattern;
    size_t n = p.size();
    if (n && p[n - 1] == '^') --n;
    for (size_t k = 0; k < n; ++k)
        if (!isHostByte(p[k]) && p[k] != '*') return false;
    return true;
}

struct Token {
    uint64_t hash;
    size_t len;
};

// The tokens of a pattern that a matching URL surely holds whole: runs of
// token bytes with a literal byte, a separator or an anchor on both sides
// (a '*' next to a run could hide more of the URL's token).
template <typename Fn>
void forEachSureToken(const ListRule& rule, Fn fn) {
    const std::string& p = rule.pattern;
    std::string lower;
    for (size_t k = 0; k < p.size();) {
        char c = p[k] >= 'A' && p[k] <= 'Z' ? char(p[k] - 'A' + 'a') : p[k];
        if (!isListTokenByte(c)) {
            ++k;
            continue;
        }
        size_t b = k;
        lower.clear();
        while (k < p.size()) {
            char d = p[k] >= 'A' && p[k] <= 'Z' ? char(p[k] - 'A' + 'a') : p[k];
            if (!isListTokenByte(d)) break;
            lower += d;
            ++k;
        }
        bool left = b == 0 ? (rule.startAnchor || rule.hostAnchor) : p[b - 1] != '*';
        bool right = k == p.size() ? rule.endAnchor : p[k] != '*';
        if (left && right) fn(Token{listTextHash(lower.data(), lower.size()), lower.size()});
    }
}

// Whether the pattern [p, pe) matches the URL text from `s` on: '*' any
// run of bytes, '^' a separator or the end; with `endAnchor` the pattern
// must reach the end. Backtracks to the last '*' only, which suffices for
// a pattern of literal pieces.
bool globAt(const char* p, const char* pe, const char* s, const char* se, bool endAnchor) {
    const char* starP = nullptr;
    const char* starS = nullptr;
    for (;;) {
        if (p == pe) {
            if (!endAnchor || s == se) return true;
        } else if (*p == '*') {
            starP = ++p;
            starS = s;
            continue;
        } else if (s < se && (*p == '^' ? isListSeparator(*s) : *p == *s)) {
            ++p;
            ++s;
            continue;
        } else if (*p == '^' && s == se) {
            ++p;
            continue;
        }
        if (!starP || starS >= se) return false;
        p = starP;
        s = ++starS;
    }
}

// Whether `host` is `entry` or a name below it.
bool below(const std::string& host, const char* entry, size_t len) {
    if (host.size() < len || memcmp(host.data() + host.size() - len, entry, len) != 0) return false;
    return host.size() == len || host[host.size() - len - 1] == '.';
}

}  // namespace

CompiledList::CompiledList(const std::vector<ListRule>& rules,
                           const std::vector<std::string>& lines, bool hostsFile)
    : hostsFile_(hostsFile) {
    size_t textBytes = 0;
    for (size_t k = 0; k < rules.size(); ++k)
        textBytes += rules[k].host.size() + rules[k].pattern.size() + rules[k].domains.size() +
                     lines[k].size() + 4;
    table_.reserve(rules.size(), textBytes);
    info_.reserve(rules.size());
    // How many rules could be found by each token: each rule is indexed by
    // its rarest, so a common one ("com", "js") leads to few rules.
    std::unordered_map<uint64_t, uint32_t> tokenCount;
    for (const ListRule& r : rules)
        if (r.host.empty()) forEachSureToken(r, [&](const Token& t) { ++tokenCount[t.hash]; });
    struct Keys {
        std::vector<uint64_t> hostHashes, tokenHashes;
        std::vector<uint32_t> hostIds, tokenIds;
    } keys[2];
    for (size_t k = 0; k < rules.size(); ++k) {
        const ListRule& r = rules[k];
        uint32_t id = uint32_t(k);
        auto text = [](const std::string& s) { return CountedText{s.data(), unsigned(s.size())}; };
        table_.append(PARTIAL, text(r.host), text(lines[k]), text(r.pattern), text(r.domains));
        uint8_t flags = uint8_t((r.exception ? kException : 0) | (r.important ? kImportant : 0) |
                                (r.matchCase ? kMatchCase : 0) | (r.startAnchor ? kStart : 0) |
                                (r.hostAnchor ? kHostAnchor : 0) | (r.endAnchor ? kEnd : 0) |
                                (isPathLess(r) ? kPathLess : 0));
        info_.push_back(Info{r.types, r.notTypes, flags, r.party});
        Keys& side = keys[r.exception ? 1 : 0];
        if (!r.host.empty()) {
            side.hostHashes.push_back(listTextHash(r.host.data(), r.host.size()));
            side.hostIds.push_back(id);
            continue;
        }
        bool found = false;
        Token best{0, 0};
        uint32_t bestCount = 0;
        forEachSureToken(r, [&](const Token& t) {
            uint32_t c = tokenCount[t.hash];
            if (!found || c < bestCount || (c == bestCount && t.len > best.len)) {
                best = t;
                bestCount = c;
                found = true;
            }
        });
        if (found) {
            side.tokenHashes.push_back(best.hash);
            side.tokenIds.push_back(id);
        } else {
            (r.exception ? exceptions_ : blocks_).generic.push_back(id);
        }
    }
    Side* sides[2] = {&blocks_, &exceptions_};
    for (int s = 0; s < 2; ++s) {
        sides[s]->byHost.build(keys[s].hostHashes, keys[s].hostIds);
        sides[s]->byToken.build(keys[s].tokenHashes, keys[s].tokenIds);
        sides[s]->generic.shrink_to_fit();
    }
}

template <typename Fn>
bool CompiledList::anyCandidate(const Side& side, const ListRequest& request, Fn fn) const {
    for (uint64_t h : request.nameHashes)
        if (side.byHost.any(h, fn)) return true;
    for (uint64_t t : request.tokens)
        if (side.byToken.any(t, fn)) return true;
    for (uint32_t id : side.generic)
        if (fn(id)) return true;
    return false;
}

bool CompiledList::patternMatches(uint32_t id, const ListRequest& request) const {
    const Info& info = info_[id];
    RuleView r = table_[id];
    const std::string& url = (info.flags & kMatchCase) ? request.urlCase : request.url;
    const char* s = url.data();
    const char* se = s + url.size();
    const char* p = r.start;
    const char* pe = p + strlen(p);
    bool endAnchor = (info.flags & kEnd) != 0;
    if (r.name[0]) {
        // A host rule: its name is the request's host or a name above it,
        // and the rest of the pattern follows the host.
        size_t len = strlen(r.name);
        size_t hostLen = request.hostEnd - request.hostBegin;
        if (len > hostLen) return false;
        size_t at = request.hostEnd - len;
        if (memcmp(request.url.data() + at, r.name, len) != 0) return false;
        if (at != request.hostBegin && request.url[at - 1] != '.') return false;
        return globAt(p, pe, s + request.hostEnd, se, endAnchor);
    }
    if (info.flags & kHostAnchor) {
        for (size_t start : request.nameStarts)
            if (globAt(p, pe, s + start, se, endAnchor)) return true;
        return false;
    }
    if (info.flags & kStart) return globAt(p, pe, s, se, endAnchor);
    if (p == pe) return true;
    if (*p == '^') {
        for (const char* at = s; at <= se; ++at)
            if (globAt(p, pe, at, se, endAnchor)) return true;
        return false;
    }
    for (const char* at = s; at < se;) {
        at = static_cast<const char*>(memchr(at, *p, size_t(se - at)));
        if (!at) return false;
        if (globAt(p, pe, at, se, endAnchor)) return true;
        ++at;
    }
    return false;
}

bool CompiledList::optionsAllow(uint32_t id, const ListRequest& request) const {
    const Info& info = info_[id];
    if (info.party != Party::any) {
        // No page (a typed address, a tunnel): a third-party block applies,
        // a third-party exception and anything first-party do not.
        if (!request.hasPage()) {
            if (info.party == Party::first || (info.flags & kException)) return false;
        } else {
            bool third = request.requestDomain() != request.pageDomain();
            if (third != (info.party == Party::third)) return false;
        }
    }
    const char* domains = table_[id].end;
    if (!*domains) return true;
    bool anyPositive = false, included = false;
    for (const char* e = domains; *e;) {
        const char* end = strchr(e, '|');
        if (!end) end = e + strlen(e);
        bool negated = *e == '~';
        const char* name = e + (negated ? 1 : 0);
        size_t len = size_t(end - name);
        e = *end ? end + 1 : end;
        if (!negated) anyPositive = true;
        if (!request.hasPage()) continue;
        bool hit;
        if (len >= 2 && name[len - 1] == '*' && name[len - 2] == '.') {
            // "name.*": the name under any public suffix.
            const std::string& domain = request.pageDomain();
            size_t dot = domain.find('.');
            std::string whole = std::string(name, len - 1) + (dot == std::string::npos ? domain : domain.substr(dot + 1));
            hit = below(request.pageHost, whole.data(), whole.size());
        } else {
            hit = below(request.pageHost, name, len);
        }
        if (hit && negated) return false;
        if (hit) included = true;
    }
    return !anyPositive || included;
}

bool CompiledList::matches(uint32_t id, const ListRequest& request, uint16_t needTypes) const {
    const Info& info = info_[id];
    if (request.isConnect && !(info.flags & kPathLess)) return false;
    if (needTypes && !(info.types & needTypes)) return false;
    if (info.types && !(info.types & request.type)) return false;  // unknown type: 0
    if (info.notTypes & request.type) return false;
    return patternMatches(id, request) && optionsAllow(id, request);
}

ListMatch CompiledList::block(const ListRequest& request) const {
    ListMatch found;
    anyCandidate(blocks_, request, [&](uint32_t id) {
        if (!matches(id, request, 0)) return false;
        bool important = (info_[id].flags & kImportant) != 0;
        if (important || !found) found = ListMatch{table_[id].exact, important};
        return important;
    });
    return found;
}

bool CompiledList::allows(const ListRequest& request) const {
    return anyCandidate(exceptions_, request, [&](uint32_t id) { return matches(id, request, 0); });
}

bool CompiledList::allowsPage(const ListRequest& page) const {
    return anyCandidate(exceptions_, page,
                        [&](uint32_t id) { return matches(id, page, kTypeDocument); });
}
