// One block list compiled for matching: its rules packed in a RuleTable
// (the own rules' container: every text in one block), a small record of
// options per rule, and indexes by host name and by token, so a request
// looks at the few rules that could match it rather than at every rule.
#pragma once

#include <cstdint>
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
    // `lines[k]` is the text rule `rules[k]` was read from.
    CompiledList(const std::vector<ListRule>& rules, const std::vector<std::string>& lines,
                 bool hostsFile);

    unsigned ruleCount() const { return unsigned(info_.size()); }
    bool hostsFile() const { return hostsFile_; }
    // The first block rule that matches, an important one if there is one.
    ListMatch block(const ListRequest& request) const;
    // Whether an exception allows the request.
    bool allows(const ListRequest& request) const;
    // Whether a whole-page exception ($document) allows every request of
    // the page that `page` is the document request of.
    bool allowsPage(const ListRequest& page) const;

private:
    struct Info {
        uint16_t types, notTypes;
        uint8_t flags;
        Party party;
    };
    enum : uint8_t {
        kException = 1, kImportant = 2, kMatchCase = 4, kStart = 8, kHostAnchor = 16,
        kEnd = 32, kPathLess = 64,
    };
    struct Side {
        HashIndex byHost, byToken;
        std::vector<uint32_t> generic;  // neither a host nor a token to index by
    };
    RuleTable table_;  // name: the host of a host rule; start: the pattern;
                       // end: the domains; exact: the line
    std::vector<Info> info_;
    Side blocks_, exceptions_;
    bool hostsFile_;

    bool matches(uint32_t id, const ListRequest& request, uint16_t needTypes) const;
    bool optionsAllow(uint32_t id, const ListRequest& request) const;
    bool patternMatches(uint32_t id, const ListRequest& request) const;
    template <typename Fn>
    bool anyCandidate(const Side& side, const ListRequest& request, Fn fn) const;
};
