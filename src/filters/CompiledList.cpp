/*
 * Stores the rules of one list and finds those that fit a request without trying them all. Rules
 * enter through add, cancel marks some as dead, and finish must come after both, since it builds
 * the indexes that lookups read. It files a live rule as important, ordinary or exception, and
 * there under its host hash, its rarest sure token, a four-byte prefix or, failing those, in a
 * plain list. block, allows and allowsPage draw candidates from anyCandidate and let matches
 * settle them by type, pattern, party and page domains. A rule's id is its index in both info_ and
 * table_, so the two must grow together.
 */
#include "filters/CompiledList.h"

#include <algorithm>
#include <cstring>

#include "filters/HashOrder.h"

// Lays the ids of equal hashes side by side in ids_ and keeps one group per distinct hash, found
// through an open-addressing table. Hashes {7, 3, 7} with ids {10, 11, 12} make two groups: 7 with
// ids 10 and 12, and 3 with id 11. This relies on orderByHash putting equal hashes next to each
// other.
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
    // A power of two, so the mask can replace a division, and at least twice the number of groups,
    // so free slots remain and probing ends: 3 groups get 8 slots.
    size_t size = 1;
    while (size < 2 * groups_.size()) size *= 2;
    slots_.assign(groups_.empty() ? 0 : size, 0);
    mask_ = size - 1;
    for (size_t n = 0; n < groups_.size(); ++n) {
        size_t at = groups_[n].hash & mask_;
        while (slots_[at]) at = (at + 1) & mask_;
        // Stored plus one, because 0 marks a free slot.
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
    // Without the host anchor the pattern could match in the path, which a CONNECT does not show.
    if (!rule.hostAnchor) return false;
    const std::string& p = rule.pattern;
    size_t n = p.size();
    // A last '^' may stand for the end of the host, so it does not count as reaching further:
    // "ads.example^" is path-less, "ads.example/x" is not.
    if (n && p[n - 1] == '^') --n;
    for (size_t k = 0; k < n; ++k)
        if (!isHostByte(p[k]) && p[k] != '*') return false;
    return true;
}

struct PatternToken {
    uint64_t hash;
    size_t len;
    size_t at;          // where it begins in the pattern
    bool fixedBefore;   // no '*' before it
};

// The tokens of a pattern that a matching URL surely holds whole: runs of
// token bytes with a literal byte, a separator or an anchor on both sides
// (a '*' next to a run could hide more of the URL's token).
template <typename Fn>
void forEachSureToken(const char* p, size_t n, bool leftAnchor, bool endAnchor, Fn fn) {
    const char* star = static_cast<const char*>(memchr(p, '*', n));
    size_t firstStar = star ? size_t(star - p) : n;
    char lower[256];
    for (size_t k = 0; k < n;) {
        char c = p[k] >= 'A' && p[k] <= 'Z' ? char(p[k] - 'A' + 'a') : p[k];
        if (!isListTokenByte(c)) {
            ++k;
            continue;
        }
        size_t b = k, len = 0;
        while (k < n) {
            char d = p[k] >= 'A' && p[k] <= 'Z' ? char(p[k] - 'A' + 'a') : p[k];
            if (!isListTokenByte(d)) break;
            if (len < sizeof lower) lower[len] = d;
            ++len;
            ++k;
        }
        // In "/banner*ad/" neither run is sure: the URL may hold "banners" and "load", whose
        // tokens hash differently. At an end of the pattern, only an anchor guarantees that the
        // token stops there too.
        bool left = b == 0 ? leftAnchor : p[b - 1] != '*';
        bool right = k == n ? endAnchor : p[k] != '*';
        // A run longer than the buffer is passed over, since hashing only its first 256 bytes
        // would give a hash for a different text.
        if (left && right && len <= sizeof lower)
            fn(PatternToken{listTextHash(lower, len), len, b, firstStar >= b});
    }
}

// The first four bytes of a pattern in lower case as one number, when they
// are literal (no '*' or '^'); 0 otherwise.
uint32_t prefixKey(const char* p) {
    // "/ads" becomes 0x2F616473. Four bytes are read unchecked, so callers must make sure they are
    // there.
    uint32_t key = 0;
    for (int k = 0; k < 4; ++k) key = key << 8 | uint8_t(p[k] >= 'A' && p[k] <= 'Z' ? p[k] - 'A' + 'a' : p[k]);
    return key;
}

uint32_t literalPrefix(const char* pattern, size_t len) {
    if (len < 4) return 0;
    for (int k = 0; k < 4; ++k)
        if (pattern[k] == '*' || pattern[k] == '^') return 0;
    return prefixKey(pattern);
}

// Whether the pattern [p, pe) matches the URL text from `s` on: '*' any
// run of bytes, '^' a separator or the end; with `endAnchor` the pattern
// must reach the end. Backtracks to the last '*' only, which suffices for
// a pattern of literal pieces.
bool globAt(const char* p, const char* pe, const char* s, const char* se, bool endAnchor) {
    // Bytes are compared as they stand, so pattern and text must already agree in case. With
    // `endAnchor`, "/ad*.js" against "/ad/x.jsp.js" first meets ".js" before the "p", has text
    // left over, returns to the '*' and succeeds at the second ".js".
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
            // At the end of the text '^' matches without using up a byte, so "ads.example^" also
            // fits a URL that stops after the host.
            ++p;
            continue;
        }
        // Without a '*' there is nothing to retry, and once the last '*' has taken the rest of the
        // text no longer run is possible.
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

CompiledList::CompiledList(bool hostsFile) : hostsFile_(hostsFile) {}

void CompiledList::add(const ListRule& r, const char* line, size_t len) {
    auto text = [](const std::string& s) { return CountedText{s.data(), unsigned(s.size())}; };
    // The table's field names do not fit their use here: `name` holds the host, `exact` the line
    // as written, `start` the pattern and `end` the page domains. The rest of the code reads them
    // in that sense.
    table_.append(PARTIAL, text(r.host), CountedText{line, unsigned(len)}, text(r.pattern),
                  text(r.domains));
    uint8_t flags = uint8_t((r.exception ? kException : 0) | (r.important ? kImportant : 0) |
                            (r.matchCase ? kMatchCase : 0) | (r.startAnchor ? kStart : 0) |
                            (r.hostAnchor ? kHostAnchor : 0) | (r.endAnchor ? kEnd : 0) |
                            (isPathLess(r) ? kPathLess : 0));
    // The host length is kept in one byte, so a host may have at most 255 characters; length 0
    // marks a pattern rule without a host. The token position stays unset until finish.
    info_.push_back(Info{uint32_t(r.pattern.size()), r.types, r.notTypes, kNoToken, flags,
                         uint8_t(r.host.size()), r.party});
    ++live_;
}

unsigned CompiledList::cancel(const std::unordered_set<std::string>& lines) {
    unsigned gone = 0;
    for (size_t k = 0; k < info_.size(); ++k) {
        // A rule already cancelled is passed over, or live_ would drop twice for it. Lookups do
        // not test kCancelled, so cancelling works only before finish, which leaves such rules out
        // of the indexes.
        if ((info_[k].flags & kCancelled) || !lines.count(table_[k].exact)) continue;
        info_[k].flags |= kCancelled;
        ++gone;
    }
    live_ -= gone;
    return gone;
}

void CompiledList::finish() {
    info_.shrink_to_fit();
    table_.shrinkToFit();
    // How many rules could be found by each token: each rule is indexed by
    // its rarest, so a common one ("com", "js") leads to few rules.
    std::vector<uint64_t> allTokens;
    auto tokensOf = [this](size_t k, auto fn) {
        const Info& info = info_[k];
        forEachSureToken(table_[k].start, info.patternLen,
                         (info.flags & (kStart | kHostAnchor)) != 0, (info.flags & kEnd) != 0, fn);
    };
    for (size_t k = 0; k < info_.size(); ++k)
        if (!info_[k].hostLen && !(info_[k].flags & kCancelled))
            tokensOf(k, [&](const PatternToken& t) { allTokens.push_back(t.hash); });
    // Sorted so that count can take the number of uses from the width of an equal range.
    std::sort(allTokens.begin(), allTokens.end());
    auto count = [&](uint64_t hash) {
        auto range = std::equal_range(allTokens.begin(), allTokens.end(), hash);
        return size_t(range.second - range.first);
    };
    struct Keys {
        std::vector<uint64_t> hostHashes, tokenHashes;
        std::vector<uint32_t> hostIds, tokenIds;
    } keys[3];
    // Same order as the `side` numbers below: 0 important, 1 ordinary blocks, 2 exceptions.
    Side* sides[3] = {&important_, &blocks_, &exceptions_};
    for (size_t k = 0; k < info_.size(); ++k) {
        Info& info = info_[k];
        if (info.flags & kCancelled) continue;
        uint32_t id = uint32_t(k);
        // The exception test comes first, so an exception marked important still lands among the
        // exceptions and block never returns it.
        int side = (info.flags & kException) ? 2 : (info.flags & kImportant) ? 0 : 1;
        Keys& key = keys[side];
        RuleView r = table_[k];
        if (info.hostLen) {
            // Only the host is indexed; what the pattern asks of the text after it is checked in
            // patternMatches.
            key.hostHashes.push_back(listTextHash(r.name, info.hostLen));
            key.hostIds.push_back(id);
            continue;
        }
        bool found = false;
        PatternToken best{0, 0, 0, false};
        size_t bestCount = 0;
        tokensOf(k, [&](const PatternToken& t) {
            size_t c = count(t.hash);
            // Between equally common tokens the longer one wins.
            if (!found || c < bestCount || (c == bestCount && t.len > best.len)) {
                best = t;
                bestCount = c;
                found = true;
            }
        });
        if (found) {
            // After a '*' the token's distance from the pattern's start varies, and a position of
            // kNoToken or more cannot be stored; such a rule keeps kNoToken and is searched for
            // across the URL.
            if (best.fixedBefore && best.at < kNoToken) info.tokenAt = uint16_t(best.at);
            key.tokenHashes.push_back(best.hash);
            key.tokenIds.push_back(id);
        } else if (uint32_t prefix = literalPrefix(r.start, info.patternLen)) {
            info.tokenAt = 0;  // the pattern begins where its prefix does
            sides[side]->byPrefix.add(prefix, id);
        } else {
            // Nothing narrows these down, so they are candidates for any request that gets this
            // far; each one added slows every such lookup.
            sides[side]->generic.push_back(id);
        }
    }
    // Swapping with an empty vector gives the memory back before the indexes are built.
    std::vector<uint64_t>().swap(allTokens);
    for (int s = 0; s < 3; ++s) {
        sides[s]->byHost.build(keys[s].hostHashes, keys[s].hostIds);
        sides[s]->byToken.build(keys[s].tokenHashes, keys[s].tokenIds);
        sides[s]->byPrefix.finish();
        sides[s]->generic.shrink_to_fit();
    }
}

void CompiledList::PrefixIndex::finish() {
    // A key holds the prefix in its upper 32 bits and the rule id in the lower, so sorting brings
    // rules with the same prefix together.
    std::sort(keys.begin(), keys.end());
    keys.shrink_to_fit();
    for (uint64_t key : keys) {
        unsigned b = bit(uint32_t(key >> 32));
        // Bit 70, for instance, is bit 6 of word 1. Prefixes may share a bit, so a set bit means
        // only "perhaps".
        bits[b >> 6] |= uint64_t(1) << (b & 63);
    }
}

// Offers `fn` the rules of one side that could match, by host, token, prefix and then the plain
// list, and stops at the first true. Candidates are only likely, and one may come up more than
// once, so `fn` must do the full check. It also gets the places where the token or prefix stands,
// or null when none are known.
template <typename Fn>
bool CompiledList::anyCandidate(const Side& side, const ListRequest& request, Fn fn) const {
    for (uint64_t h : request.nameHashes)
        if (side.byHost.any(h, [&](uint32_t id) { return fn(id, nullptr, 0); })) return true;
    const std::vector<Token>& tokens = request.tokens;
    for (size_t k = 0; k < tokens.size();) {
        size_t end = k + 1;
        while (end < tokens.size() && tokens[end].hash == tokens[k].hash) ++end;
        const Token* at = &tokens[k];
        size_t places = end - k;
        if (side.byToken.any(at->hash, [&](uint32_t id) { return fn(id, at, places); })) return true;
        k = end;
    }
    const PrefixIndex& prefixes = side.byPrefix;
    if (!prefixes.keys.empty()) {
        const std::string& url = request.url;
        // A prefix may begin at any byte of the URL, so each position is tried; mayHold spares
        // most of them the binary search.
        for (size_t at = 0; at + 4 <= url.size(); ++at) {
            uint32_t key = prefixKey(url.data() + at);
            if (!prefixes.mayHold(key)) continue;
            // Ids fill the lower half, so the prefix with a zero id is the lowest key it can have,
            // and the search lands on its first rule.
            auto it = std::lower_bound(prefixes.keys.begin(), prefixes.keys.end(), uint64_t(key) << 32);
            Token place{0, uint32_t(at)};
            for (; it != prefixes.keys.end() && uint32_t(*it >> 32) == key; ++it)
                if (fn(uint32_t(*it), &place, 1)) return true;
        }
    }
    for (uint32_t id : side.generic)
        if (fn(id, nullptr, 0)) return true;
    return false;
}

bool CompiledList::patternMatches(uint32_t id, const ListRequest& request, const Token* at,
                                  size_t places) const {
    const Info& info = info_[id];
    RuleView r = table_[id];
    // Offsets found in one form of the URL are used in the other, so both must have the same
    // length and layout.
    const std::string& url = (info.flags & kMatchCase) ? request.urlCase : request.url;
    const char* s = url.data();
    const char* se = s + url.size();
    const char* p = r.start;
    const char* pe = p + info.patternLen;
    bool endAnchor = (info.flags & kEnd) != 0;
    if (info.hostLen) {
        // A host rule: its name is the request's host or a name above it,
        // and the rest of the pattern follows the host.
        size_t len = info.hostLen;
        size_t hostLen = request.hostEnd - request.hostBegin;
        // Keeps the subtraction below from reaching back past the start of the host.
        if (len > hostLen) return false;
        size_t from = request.hostEnd - len;
        if (memcmp(request.url.data() + from, r.name, len) != 0) return false;
        if (from != request.hostBegin && request.url[from - 1] != '.') return false;
        return globAt(p, pe, s + request.hostEnd, se, endAnchor);
    }
    if (at && info.tokenAt != kNoToken) {
        // Only where the token stands can the pattern begin.
        for (size_t k = 0; k < places; ++k) {
            // Too near the start of the URL for the pattern to fit before the token; the unsigned
            // subtraction would wrap.
            if (at[k].at < info.tokenAt) continue;
            // A token 3 bytes into the pattern and found at URL byte 20 puts the pattern's start
            // at 17.
            size_t start = at[k].at - info.tokenAt;
            if ((info.flags & kStart) && start != 0) continue;
            if ((info.flags & kHostAnchor) &&
                (start < request.hostBegin || start >= request.hostEnd ||
                 (start != request.hostBegin && request.url[start - 1] != '.')))
                continue;
            if (globAt(p, pe, s + start, se, endAnchor)) return true;
        }
        return false;
    }
    if (info.flags & kHostAnchor) {
        for (size_t start : request.nameStarts)
            if (globAt(p, pe, s + start, se, endAnchor)) return true;
        return false;
    }
    if (info.flags & kStart) return globAt(p, pe, s, se, endAnchor);
    if (p == pe) return true;
    if (*p == '^') {
        // Runs up to and including the end of the URL, because '^' matches there as well.
        for (const char* from = s; from <= se; ++from)
            if (globAt(p, pe, from, se, endAnchor)) return true;
        return false;
    }
    for (const char* from = s; from < se;) {
        from = static_cast<const char*>(memchr(from, *p, size_t(se - from)));
        if (!from) return false;
        if (globAt(p, pe, from, se, endAnchor)) return true;
        ++from;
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
        // Moved on before the `continue` below, which would otherwise repeat the same entry
        // forever.
        e = *end ? end + 1 : end;
        if (!negated) anyPositive = true;
        if (!request.hasPage()) continue;
        bool hit;
        if (len >= 2 && name[len - 1] == '*' && name[len - 2] == '.') {
            // "name.*": the name under any public suffix.
            const std::string& domain = request.pageDomain();
            size_t dot = domain.find('.');
            // For "shop.*" and a page domain of "shop.co.uk", the part after the first dot is
            // "co.uk", which makes "shop.co.uk" the name to compare.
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

bool CompiledList::matches(uint32_t id, const ListRequest& request, uint16_t needTypes,
                           const Token* at, size_t places) const {
    const Info& info = info_[id];
    // A tunnel shows no path, so a rule that depends on one cannot be decided.
    if (request.isConnect && !(info.flags & kPathLess)) return false;
    // The rule must name a needed type itself: one without types has 0 here and fails, so a plain
    // exception for a page's address does not free everything the page loads.
    if (needTypes && !(info.types & needTypes)) return false;
    if (info.types && !(info.types & request.type)) return false;  // unknown type: 0
    if (info.notTypes & request.type) return false;
    return patternMatches(id, request, at, places) && optionsAllow(id, request);
}

ListMatch CompiledList::block(const ListRequest& request) const {
    ListMatch found;
    // Important rules are searched first, so an ordinary match cannot hide one from the caller,
    // which lets exceptions undo ordinary blocks only.
    for (const Side* side : {&important_, &blocks_}) {
        anyCandidate(*side, request, [&](uint32_t id, const Token* at, size_t places) {
            if (!matches(id, request, 0, at, places)) return false;
            found = ListMatch{table_[id].exact, (info_[id].flags & kImportant) != 0};
            return true;
        });
        if (found) break;
    }
    return found;
}

bool CompiledList::allows(const ListRequest& request) const {
    return anyCandidate(exceptions_, request, [&](uint32_t id, const Token* at, size_t places) {
        return matches(id, request, 0, at, places);
    });
}

bool CompiledList::allowsPage(const ListRequest& page) const {
    // `page` describes the page itself as a request, and kTypeDocument limits the search to
    // exceptions that name the document type.
    return anyCandidate(exceptions_, page, [&](uint32_t id, const Token* at, size_t places) {
        return matches(id, page, kTypeDocument, at, places);
    });
}
