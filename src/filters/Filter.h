// Filter rules: one host plus a pattern for the path of URLs on that host,
// the owning list of rules, and the list in force that the connection
// workers match every request against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class RuleTable;

// Which path test a rule applies.
enum PathType : uint8_t {
    EXACT = 0,    // the whole path must equal `exact`
    PARTIAL = 1,  // the path must begin with `start` and end with `end`
};

// One rule. Owns its four texts; a constructed rule never holds an absent
// text (a null text given to a constructor is stored as ""). Paths are kept
// without their leading slash: http://host/ads/x.gif has the path ads/x.gif.
class Filter {
public:
    char* name;         // host, compared without regard to ASCII case; one that
                        // begins with a dot (".example.com") is a domain: it
                        // matches example.com and every name ending in .example.com
    PathType pathType;
    char* exact;        // whole path of an EXACT rule
    char* start;        // path beginning of a PARTIAL rule
    char* end;          // path ending of a PARTIAL rule
    Filter* next;
    Filter* prev;
    int num;            // index of the rule's entry in the Filters page list box, -1: none

    // From terminated texts.
    Filter(const char* name, PathType type, const char* exact, const char* start,
           const char* end, Filter* next);
    // From counted texts (not terminated in the source), as the filter file
    // reader finds them.
    Filter(const char* name, unsigned nameLen, PathType type, const char* exact,
           unsigned exactLen, const char* start, unsigned startLen, const char* end,
           unsigned endLen, Filter* next);
    // A copy of the rule's texts and type, linked to nothing, num -1.
    Filter(const Filter& other);
    Filter& operator=(const Filter&) = delete;
    // Frees the texts and unlinks the rule from its neighbours. It does not
    // know the list's head: deleting a first rule is FilterList::remove's job.
    ~Filter();
};

// An owning, doubly linked list of rules. New rules go to the head.
class FilterList {
public:
    Filter* f;  // first rule, null when the list is empty

    FilterList();
    // Deep copy in the same order; every copy has num -1.
    FilterList(const FilterList& l);
    FilterList& operator=(const FilterList&) = delete;
    ~FilterList();

    // Insert a new rule at the head and return it.
    Filter* add(const char* name, PathType type, const char* exact, const char* start,
                const char* end);
    Filter* add(const char* name, unsigned nameLen, PathType type, const char* exact,
                unsigned exactLen, const char* start, unsigned startLen, const char* end,
                unsigned endLen);
    // Unlinks and deletes one rule of this list, moving the head if needed.
    void remove(Filter* rule);
    unsigned count() const;
    // The rule with this host (ASCII case aside), type and path texts, or
    // null: the one an added rule would repeat.
    const Filter* find(const char* name, PathType type, const char* exact, const char* start,
                       const char* end) const;

    // 1 when some rule matches the host `name` (a domain rule: the name or
    // a name below it) and the path `url` (everything
    // after the slash that follows host and port, query string included),
    // else 0. Takes no lock and allocates nothing.
    int matchFilters(const char* name, const char* url) const;

    // List-box numbering for the Filters page's sorted list.
    void clearNum();
    void setNum(Filter* filter, int n);
    void delNum(int n);
};

// The list in force (`activeFilters`). It is never changed in place, only
// replaced whole; every holder of a snapshot keeps its list alive, so a
// worker that started matching against a replaced list finishes against it.
// It is kept packed (texts in one block, an index by host); a FilterList of
// it is made when asked for and shared while anyone holds it.
//
// Snapshot: the rules in force, in the published order, every num -1. Never
// null: before anything is loaded and after release it is an empty list.
std::shared_ptr<const FilterList> currentFilters();
// matchFilters of the list in force, looking only at the rules for `name`
// and for each domain above it (rules whose host begins with a dot), and
// within a host at the paths near `url` in sorted order: the same answer,
// without walking a long list for every request.
int matchActiveFilters(const char* name, const char* url);
// The same, giving the matching rule as the Filters page shows it
// ("http://*.example.com/ads/ ... .gif") in `ruleText`.
bool matchActiveRule(const char* name, const char* url, std::string& ruleText);
// Publishes a completely built list in one step (null: an empty list). A
// std::unique_ptr<FilterList> converts to the argument, taking ownership.
void setActiveFilters(std::shared_ptr<const FilterList> list);
// The list in force as it is kept: the same rules and order as
// currentFilters(), without making a FilterList of them.
std::shared_ptr<const RuleTable> currentRules();
// When the list in force gets its index by host: at once (the proxy, so no
// request waits for it), or at the first match (a command that only lists
// or edits the rules never needs it).
enum class IndexWhen { now, firstMatch };
// Publishes a completed table in one step, as setActiveFilters does.
void setActiveRules(RuleTable rules, IndexWhen when = IndexWhen::now);
// Program exit: drops the process's own reference. Workers still matching
// keep theirs; the list is freed when the last of them lets go.
void releaseActiveFilters();
