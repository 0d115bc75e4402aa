#include "filters/Filter.h"

#include <cstring>
#include <vector>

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

bool ruleMatches(const Filter& rule, const char* name, const char* url) {
    return rule.name && sameHost(rule.name, name) && pathMatches(rule, url);
}

// FNV-1a over the host as sameHost compares it (ASCII letters folded).
uint64_t hostHash(const char* host) {
    uint64_t h = 14695981039346656037ull;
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
// host only instead of walking every rule.
namespace {

struct PublishedFilters {
    std::shared_ptr<const FilterList> list;
    std::vector<std::vector<const Filter*>> byHost;  // a power of two of buckets
    size_t mask = 0;

    explicit PublishedFilters(std::shared_ptr<const FilterList> l) : list(std::move(l)) {
        size_t rules = 0;
        for (const Filter* rule = list->f; rule; rule = rule->next) ++rules;
        size_t buckets = 1;
        while (buckets < 2 * rules) buckets *= 2;
        byHost.resize(buckets);
        mask = buckets - 1;
        for (const Filter* rule = list->f; rule; rule = rule->next)
            if (rule->name) byHost[hostHash(rule->name) & mask].push_back(rule);
    }

    int match(const char* name, const char* url) const {
        if (!name) name = "";
        if (!url) url = "";
        for (const Filter* rule : byHost[hostHash(name) & mask])
            if (sameHost(rule->name, name) && pathMatches(*rule, url)) return 1;
        return 0;
    }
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
        std::make_shared<const PublishedFilters>(std::make_shared<FilterList>()));
    return *empty;
}

std::shared_ptr<const PublishedFilters> currentPublished() {
    std::shared_ptr<const PublishedFilters> published = std::atomic_load(&activeFilters());
    return published ? published : emptyFilters();
}

}  // namespace

std::shared_ptr<const FilterList> currentFilters() {
    std::shared_ptr<const PublishedFilters> published = currentPublished();
    // Shares ownership with the published object, which owns the list.
    return std::shared_ptr<const FilterList>(published, published->list.get());
}

int matchActiveFilters(const char* name, const char* url) {
    return currentPublished()->match(name, url);
}

void setActiveFilters(std::shared_ptr<const FilterList> list) {
    std::shared_ptr<const PublishedFilters> published;
    if (list) published = std::make_shared<const PublishedFilters>(std::move(list));
    std::atomic_store(&activeFilters(), std::move(published));
}

void releaseActiveFilters() { setActiveFilters(nullptr); }
