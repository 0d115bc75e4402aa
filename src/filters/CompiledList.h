// One block list compiled for matching: its rules packed in a RuleTable
// (the own rules' container: every text in one block), a small record of
// options per rule, and indexes by host name and by token, so a request
// looks at the few rules that could match it rather than at every rule.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "filters/BlockLists.h"
#include "filters/ListRequest.h"
#include "filters/ListRule.h"
#include "filters/RuleTable.h"

// Rules grouped by a 64-bit hash (of a host name or a token).
class HashIndex {
public:
    // `hashes[k]` is the key of rule `ids[k]`.
    void build(const std::vector<uint64_t>& hashes, const std::vector<uint32_t>& ids);
    // Calls `fn(id)` for each rule of `hash` until it returns true.
    template <typename Fn>
    bool any(uint64_t hash, Fn fn) const {
        if (groups_.empty()) return false;
        for (size_t at = hash & mask_; slots_[at]; at = (at + 1) & mask_) {
            const Group& g = groups_[slots_[at] - 1];
            if (g.hash != hash) continue;
            for (uint32_t k = g.begin; k < g.end; ++k)
                if (fn(ids_[k])) return true;
            return false;
        }
        return false;
    }

private:
    struct Group {
        uint64_t hash;
        uint32_t begin, end;
    };
    std::vector<uint32_t> ids_;
    std::vector<Group> groups_;
    std::vector<uint32_t> slots_;  // group index + 1, 0 empty
    size_t mask_ = 0;
};

// A rule of a list that matched, valid while its list is held.
struct ListMatch {
    const char* line = nullptr;  // the rule as the list writes it
    bool important = false;
    explicit operator bool() const { return line != nullptr; }
};

class CompiledList {
public:
    // Built rule by rule as a list is read, then finished: no copy of the
    // whole list is held on the way.
    explicit CompiledList(bool hostsFile);
    // `line` is the text the rule was read from.
    void add(const ListRule& rule, const char* line, size_t len);
    // Takes out the rules whose line is one of `lines` ($badfilter);
    // returns how many went.
    unsigned cancel(const std::unordered_set<std::string>& lines);
    // Makes the indexes. Nothing is added after.
    void finish();

    unsigned ruleCount() const { return live_; }
    bool hostsFile() const { return hostsFile_; }
    // A block rule that matches: an important one if there is one.
    ListMatch block(const ListRequest& request) const;
    // Whether an exception allows the request.
    bool allows(const ListRequest& request) const;
    // Whether a whole-page exception ($document) allows every request of
    // the page that `page` is the document request of.
    bool allowsPage(const ListRequest& page) const;

private:
    static const uint16_t kNoToken = 0xFFFF;
    struct Info {
        uint32_t patternLen;
        uint16_t types, notTypes;
        // Where the indexed token begins in the pattern, when only
        // fixed-width pieces come before it: the pattern is then tried at
        // the token's places in the URL only. kNoToken: anywhere.
        uint16_t tokenAt;
        uint8_t flags;
        uint8_t hostLen;
        Party party;
    };
    enum : uint8_t {
        kException = 1, kImportant = 2, kMatchCase = 4, kStart = 8, kHostAnchor = 16,
        kEnd = 32, kPathLess = 64, kCancelled = 128,
    };
    // Rules with no whole token ("adserver.example" written alone, which
    // matches inside longer names too) are found by their first four
    // bytes, looked for at every place of the URL: a bit per key's hash
    // says at once where none begins.
    struct PrefixIndex {
        std::vector<uint64_t> keys;  // (first four bytes << 32) | rule, in order
        uint64_t bits[64] = {};
        void add(uint32_t prefix, uint32_t id) { keys.push_back(uint64_t(prefix) << 32 | id); }
        void finish();
        static unsigned bit(uint32_t prefix) { return (prefix * 2654435761u) >> 20; }
        bool mayHold(uint32_t prefix) const {
            unsigned b = bit(prefix);
            return (bits[b >> 6] >> (b & 63)) & 1;
        }
    };
    struct Side {
        HashIndex byHost, byToken;
        PrefixIndex byPrefix;
        std::vector<uint32_t> generic;  // nothing to index by
    };
    using Token = ListRequest::Token;
    RuleTable table_;  // name: the host of a host rule; start: the pattern;
                       // end: the domains; exact: the line
    std::vector<Info> info_;
    Side important_, blocks_, exceptions_;
    bool hostsFile_;
    unsigned live_ = 0;

    // `at` .. `at + places`: where the rule's token stands in the URL
    // (null: the rule was found by its host, or is in no index).
    bool matches(uint32_t id, const ListRequest& request, uint16_t needTypes, const Token* at,
                 size_t places) const;
    bool optionsAllow(uint32_t id, const ListRequest& request) const;
    bool patternMatches(uint32_t id, const ListRequest& request, const Token* at,
                        size_t places) const;
    template <typename Fn>
    bool anyCandidate(const Side& side, const ListRequest& request, Fn fn) const;
};
