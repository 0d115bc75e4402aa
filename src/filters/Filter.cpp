#include "filters/Filter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "filters/HashOrder.h"
#include "filters/RuleTable.h"
#include "platform/TextCase.h"

namespace {

char* copyText(const char* text, unsigned len) {
    char* copy = new char[len + 1];
    if (len) memcpy(copy, text, len);
    copy[len] = 0;
    return copy;
}

char* copyText(const char* text) {
    return text ? copyText(text, (unsigned)strlen(text)) : copyText("", 0);
}

char* copyCounted(const char* text, unsigned len) {
    return text ? copyText(text, len) : copyText("", 0);
}

bool sameHost(const char* a, const char* b) { return equalsNoCase(a, b); }

bool beginsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool endsWith(const char* text, const char* suffix) {
    size_t textLen = strlen(text), suffixLen = strlen(suffix);
    if (suffixLen > textLen) return false;
    return memcmp(text + textLen - suffixLen, suffix, suffixLen) == 0;
}

bool pathMatches(const Filter& rule, const char* url) {
    switch (rule.pathType) {
    case EXACT:
        return rule.exact && strcmp(url, rule.exact) == 0;
    case PARTIAL:
        if (rule.start && !beginsWith(url, rule.start)) return false;
        return !rule.end || endsWith(url, rule.end);
    default:
        return false;
    }
}

// `name` ends with `suffix`, ASCII case aside.
bool endsWithHost(const char* name, const char* suffix) {
    size_t nameLen = strlen(name), suffixLen = strlen(suffix);
    return suffixLen <= nameLen && sameHost(name + nameLen - suffixLen, suffix);
}

// A rule whose host begins with a dot is for a domain: the name after the
// dot and every name below it. Any other host is compared whole.
bool hostMatches(const char* ruleHost, const char* name) {
    if (ruleHost[0] == '.') return sameHost(ruleHost + 1, name) || endsWithHost(name, ruleHost);
    return sameHost(ruleHost, name);
}

bool ruleMatches(const Filter& rule, const char* name, const char* url) {
    return rule.name && hostMatches(rule.name, name) && pathMatches(rule, url);
}

// FNV-1a over the host as sameHost compares it (ASCII letters folded),
// continued from `h` so that a dot and a name hash as one text.
const uint64_t kHashStart = 14695981039346656037ull;
uint64_t hostHash(const char* host, uint64_t h = kHashStart) {
    for (; *host; ++host) {
        h ^= uint8_t(lowerAscii(*host));
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

Filter::Filter(const char* name_, PathType type, const char* exact_, const char* start_,
               const char* end_, Filter* next_)
    : name(copyText(name_)), pathType(type), exact(copyText(exact_)), start(copyText(start_)),
      end(copyText(end_)), next(next_), prev(nullptr), num(-1) {}

Filter::Filter(const char* name_, unsigned nameLen, PathType type, const char* exact_,
               unsigned exactLen, const char* start_, unsigned startLen, const char* end_,
               unsigned endLen, Filter* next_)
    : name(copyCounted(name_, nameLen)), pathType(type), exact(copyCounted(exact_, exactLen)),
      start(copyCounted(start_, startLen)), end(copyCounted(end_, endLen)), next(next_),
      prev(nullptr), num(-1) {}

Filter::Filter(const Filter& other)
    : name(copyText(other.name)), pathType(other.pathType), exact(copyText(other.exact)),
      start(copyText(other.start)), end(copyText(other.end)), next(nullptr), prev(nullptr),
      num(-1) {}

Filter::~Filter() {
    delete[] name;
    delete[] exact;
    delete[] start;
    delete[] end;
    if (next) next->prev = prev;
    if (prev) prev->next = next;
}

FilterList::FilterList() : f(nullptr) {}

FilterList::FilterList(const FilterList& l) : f(nullptr) {
    Filter* tail = nullptr;
    for (const Filter* rule = l.f; rule; rule = rule->next) {
        Filter* copy = new Filter(*rule);
        copy->prev = tail;
        if (tail)
            tail->next = copy;
        else
            f = copy;
        tail = copy;
    }
}

FilterList::~FilterList() {
    while (f) {
        Filter* first = f;
        f = first->next;
        delete first;
    }
}

static Filter* linkAtHead(Filter*& head, Filter* rule) {
    if (head) head->prev = rule;
    head = rule;
    return rule;
}

Filter* FilterList::add(const char* name, PathType type, const char* exact, const char* start,
                        const char* end) {
    return linkAtHead(f, new Filter(name, type, exact, start, end, f));
}

Filter* FilterList::add(const char* name, unsigned nameLen, PathType type, const char* exact,
                        unsigned exactLen, const char* start, unsigned startLen,
                        const char* end, unsigned endLen) {
    return linkAtHead(f, new Filter(name, nameLen, type, exact, exactLen, start, startLen, end,
                                    endLen, f));
}

void FilterList::remove(Filter* rule) {
    if (!rule) return;
    if (f == rule) f = rule->next;
    delete rule;
}

unsigned FilterList::count() const {
    unsigned n = 0;
    for (const Filter* rule = f; rule; rule = rule->next) ++n;
    return n;
}

const Filter* FilterList::find(const char* name, PathType type, const char* exact,
                               const char* start, const char* end) const {
    for (const Filter* rule = f; rule; rule = rule->next)
        if (rule->pathType == type && sameHost(rule->name, name) &&
            strcmp(rule->exact, exact) == 0 && strcmp(rule->start, start) == 0 &&
            strcmp(rule->end, end) == 0)
            return rule;
    return nullptr;
}

int FilterList::matchFilters(const char* name, const char* url) const {
    if (!name) name = "";
    if (!url) url = "";
    for (const Filter* rule = f; rule; rule = rule->next)
        if (ruleMatches(*rule, name, url)) return 1;
    return 0;
}

void FilterList::clearNum() {
    for (Filter* rule = f; rule; rule = rule->next) rule->num = -1;
}

void FilterList::setNum(Filter* filter, int n) {
    if (filter) delNum(filter->num);
    for (Filter* rule = f; rule; rule = rule->next) {
        if (rule == filter)
            rule->num = n;
        else if (rule->num != -1 && rule->num >= n)
            rule->num++;
    }
}

void FilterList::delNum(int n) {
    if (n == -1) return;
    for (Filter* rule = f; rule; rule = rule->next) {
        if (rule->num == n)
            rule->num = -1;
        else if (rule->num > n)
            rule->num--;
    }
}

// The list in force together with its rules grouped by host, made once
// when the list is published, so a request looks at the rules for its own
// host (and for each domain above it) only, instead of walking every rule.
// Within a host the exact paths and the path beginnings are sorted, so a
// host with many rules costs a few comparisons, not one per rule.
namespace {

int compareFoldedHost(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = (unsigned char)upperAscii(*a), cb = (unsigned char)upperAscii(*b);
        if (ca != cb || !ca) return ca - cb;
    }
}

// Texts compared as counted byte strings: `text` against the first `len`
// bytes of a path.
int compareCounted(const char* text, const char* key, size_t len) {
    size_t textLen = strlen(text);
    int c = memcmp(text, key, textLen < len ? textLen : len);
    if (c) return c;
    return textLen < len ? -1 : textLen > len ? 1 : 0;
}

size_t commonPrefix(const char* a, const char* b, size_t len) {
    size_t k = 0;
    while (k < len && a[k] && a[k] == b[k]) ++k;
    return k;
}

const char* sortText(const RuleView& rule) {
    return rule.pathType == EXACT ? rule.exact : rule.start;
}

struct HostGroup {
    uint64_t hash;      // hostHash of the host
    uint32_t begin;     // first rule of the host in `order`
    uint32_t exactEnd;  // EXACT rules [begin, exactEnd) sorted by `exact`
    uint32_t end;       // PARTIAL rules [exactEnd, end) sorted by `start`
};

struct PublishedFilters {
    RuleTable table;  // the rules in the published list's order
    // The index by host, made once: at publication, or at the first match
    // when published by a command that only lists or edits the rules.
    mutable std::once_flag indexOnce;
    mutable std::vector<uint32_t> order;  // indexes into `table`, grouped by folded host
    mutable std::vector<HostGroup> groups;
    mutable std::vector<uint32_t> slots;  // open addressing by host hash: group index + 1, 0 empty
    mutable size_t mask = 0;
    // The published rules as a FilterList, made when someone asks for it
    // and shared while anyone holds it.
    mutable std::mutex listMutex;
    mutable std::weak_ptr<const FilterList> listMade;

    PublishedFilters(RuleTable rules, bool indexNow) : table(std::move(rules)) {
        if (indexNow) indexed();
    }

    const PublishedFilters& indexed() const {
        std::call_once(indexOnce, [this] { buildIndex(); });
        return *this;
    }

    void buildIndex() const {
        // A rule of an unknown type cannot match: it is kept for the list
        // but not indexed. A table never holds an absent text (nor does a
        // constructed Filter): an empty one tests the same.
        size_t count = table.size();
        std::vector<uint64_t> hashes(count);
        size_t unindexed = 0;
        for (size_t k = 0; k < count; ++k) {
            RuleView r = table[k];
            if (r.pathType == PARTIAL || r.pathType == EXACT)
                hashes[k] = hostHash(r.name);
            else
                ++unindexed;
        }
        // By host hash first, so hosts are told apart by a number and
        // their texts compared only within one hash.
        order = orderByHash(hashes);
        if (unindexed) {  // the rules that cannot match go last, outside every group
            std::stable_partition(order.begin(), order.end(), [this](uint32_t r) {
                return table[r].pathType == PARTIAL || table[r].pathType == EXACT;
            });
        }
        size_t indexedCount = count - unindexed;
        auto byHostAndPath = [this](uint32_t a, uint32_t b) {
            RuleView ra = table[a], rb = table[b];
            if (int c = compareFoldedHost(ra.name, rb.name)) return c < 0;
            if (ra.pathType != rb.pathType) return ra.pathType == EXACT;
            return strcmp(sortText(ra), sortText(rb)) < 0;
        };
        size_t groupCount = 0;
        for (size_t run = 0; run < indexedCount;) {
            uint64_t hash = hashes[order[run]];
            size_t runEnd = run + 1;
            while (runEnd < indexedCount && hashes[order[runEnd]] == hash) ++runEnd;
            if (runEnd - run > 1) std::sort(order.begin() + long(run), order.begin() + long(runEnd), byHostAndPath);
            ++groupCount;  // a second host of the same hash adds one below
            run = runEnd;
        }
        groups.reserve(groupCount);
        for (size_t k = 0; k < indexedCount;) {
            HostGroup g = {hashes[order[k]], uint32_t(k), uint32_t(k), uint32_t(k)};
            const char* host = rule(k).name;
            while (k < indexedCount && hashes[order[k]] == g.hash &&
                   (k == g.begin || compareFoldedHost(rule(k).name, host) == 0)) {
                if (rule(k).pathType == EXACT) g.exactEnd = uint32_t(k + 1);
                ++k;
            }
            g.end = uint32_t(k);
            groups.push_back(g);
        }
        std::vector<uint64_t>().swap(hashes);
        size_t size = 1;
        while (size < 2 * groups.size()) size *= 2;
        slots.assign(size, 0);
        mask = size - 1;
        for (size_t n = 0; n < groups.size(); ++n) {
            size_t at = groups[n].hash & mask;
            while (slots[at]) at = (at + 1) & mask;
            slots[at] = uint32_t(n + 1);
        }
    }

    // The k-th rule in grouped order.
    RuleView rule(size_t k) const { return table[order[k]]; }

    std::shared_ptr<const FilterList> list() const {
        std::lock_guard<std::mutex> lock(listMutex);
        if (std::shared_ptr<const FilterList> made = listMade.lock()) return made;
        std::shared_ptr<const FilterList> made = filterListOf(table);
        listMade = made;
        return made;
    }

    // The group whose host is `dot` (when not 0) followed by `name`.
    const HostGroup* find(char dot, const char* name) const {
        if (groups.empty()) return nullptr;
        const char dotText[2] = {dot, 0};
        uint64_t h = hostHash(name, hostHash(dotText));
        for (size_t at = h & mask; slots[at]; at = (at + 1) & mask) {
            const HostGroup& g = groups[slots[at] - 1];
            if (g.hash != h) continue;
            const char* host = rule(g.begin).name;
            if (dot) {
                if (host[0] != dot) continue;
                ++host;
            }
            if (sameHost(host, name)) return &g;
        }
        return nullptr;
    }

    // The matching rules are found as table indexes; -1: none.
    long exactMatch(const HostGroup& g, const char* url) const {
        auto first = order.begin() + g.begin, last = order.begin() + g.exactEnd;
        auto it = std::lower_bound(first, last, url, [this](uint32_t r, const char* u) {
            return strcmp(table[r].exact, u) < 0;
        });
        return it != last && strcmp(table[*it].exact, url) == 0 ? long(*it) : -1;
    }

    // The PARTIAL rules whose beginning is a prefix of the path are found
    // from the longest down: the last beginning not after the path's first
    // `keyLen` bytes either is such a prefix, or it shares `c` bytes with
    // the path and no shorter prefix lies beyond the first `c` bytes.
    long partialMatch(const HostGroup& g, const char* url) const {
        auto first = order.begin() + g.exactEnd, last = order.begin() + g.end;
        size_t keyLen = strlen(url);
        while (first != last) {
            auto it = std::upper_bound(first, last, keyLen, [this, url](size_t len, uint32_t r) {
                return compareCounted(table[r].start, url, len) > 0;
            });
            if (it == first) return -1;
            --it;
            const char* start = table[*it].start;
            size_t common = commonPrefix(start, url, keyLen);
            if (start[common]) {  // not a prefix of the path
                keyLen = common;
                continue;
            }
            // Every rule with this same beginning sits just before it.
            for (auto r = it;; --r) {
                RuleView same = table[*r];
                if (strcmp(same.start, start) != 0) break;
                if (endsWith(url, same.end)) return long(*r);
                if (r == first) break;
            }
            if (common == 0) return -1;
            keyLen = common - 1;
        }
        return -1;
    }

    long groupMatch(const HostGroup* g, const char* url) const {
        if (!g) return -1;
        long k = exactMatch(*g, url);
        return k >= 0 ? k : partialMatch(*g, url);
    }

    // One lookup per name: the host itself, its own domain rules, then the
    // domain rules of each name above it. The table index of a matching
    // rule, or -1.
    long matchingRule(const char* name, const char* url) const {
        indexed();
        if (!name) name = "";
        if (!url) url = "";
        long k = groupMatch(find(0, name), url);
        if (k < 0) k = groupMatch(find('.', name), url);
        for (const char* p = name; k < 0 && *p; ++p)
            if (*p == '.') k = groupMatch(find('.', p + 1), url);
        return k;
    }

    int match(const char* name, const char* url) const { return matchingRule(name, url) >= 0; }
};

// The published pointer and the empty stand-in live on the heap and are
// never destroyed: a worker thread may still take a snapshot while static
// destructors run at program exit, and must not touch a destroyed object.
std::shared_ptr<const PublishedFilters>& activeFilters() {
    static auto* slot = new std::shared_ptr<const PublishedFilters>();
    return *slot;
}

const std::shared_ptr<const PublishedFilters>& emptyFilters() {
    static auto* empty = new std::shared_ptr<const PublishedFilters>(
        std::make_shared<const PublishedFilters>(RuleTable(), true));
    return *empty;
}

std::shared_ptr<const PublishedFilters> currentPublished() {
    std::shared_ptr<const PublishedFilters> published = std::atomic_load(&activeFilters());
    return published ? published : emptyFilters();
}

}  // namespace

std::shared_ptr<const FilterList> currentFilters() {
    return currentPublished()->list();
}

int matchActiveFilters(const char* name, const char* url) {
    return currentPublished()->match(name, url);
}

bool matchActiveRule(const char* name, const char* url, std::string& ruleText) {
    std::shared_ptr<const PublishedFilters> published = currentPublished();
    long k = published->matchingRule(name, url);
    if (k < 0) return false;
    RuleView rule = published->table[size_t(k)];
    ruleText = "http://";
    if (rule.name[0] == '.') ruleText += '*';
    ruleText += rule.name;
    ruleText += '/';
    if (rule.pathType == PARTIAL) {
        ruleText += rule.start;
        ruleText += " ... ";
        ruleText += rule.end;
    } else {
        ruleText += rule.exact;
    }
    return true;
}

std::shared_ptr<const RuleTable> currentRules() {
    std::shared_ptr<const PublishedFilters> published = currentPublished();
    const RuleTable* table = &published->table;
    return std::shared_ptr<const RuleTable>(std::move(published), table);
}

void setActiveRules(RuleTable rules, IndexWhen when) {
    auto published = std::make_shared<const PublishedFilters>(std::move(rules),
                                                              when == IndexWhen::now);
    std::atomic_store(&activeFilters(), std::move(published));
}

void setActiveFilters(std::shared_ptr<const FilterList> list) {
    if (!list) {
        std::atomic_store(&activeFilters(), std::shared_ptr<const PublishedFilters>());
        return;
    }
    setActiveRules(ruleTableOf(*list));
}

void releaseActiveFilters() { setActiveFilters(nullptr); }
