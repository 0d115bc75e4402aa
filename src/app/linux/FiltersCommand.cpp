// hushnet filters list|add|remove|import|export: edits the rules in force
// through the same storage the program loads at start-up.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/linux/Commands.h"
#include "app/linux/Console.h"
#include "app/shell/FilterEntry.h"
#include "filters/BlockListImport.h"
#include "filters/Filter.h"
#include "filters/FilterFile.h"
#include "filters/FilterStore.h"
#include "filters/Ipv6Literal.h"
#include "filters/PublicSuffix.h"
#include "filters/RuleTable.h"
#include "platform/Registry.h"
#include "platform/StoreLock.h"
#include "settings/Settings.h"

namespace {

using console::shown;

std::string shown(const RuleView& rule) { return shown(filterEntryText(rule)); }

// An empty filterFile means that the rules live in the settings store. The text is worded to
// follow "the" in the messages that use it.
std::string storageName() {
    if (filterFile[0]) return "filter file " + filterFilePath();
    return std::string("settings store ") + reg::storePath();
}

// Has something to report only after loadFilterStore has run. The warning goes to the error
// stream, which keeps the output of the command clean for a pipe, and the command carries on with
// the rules that were loaded.
void warnAboutLoad(const CommandIo& io) {
    const char* problem = filterStoreLoadProblem();
    if (*problem)
        fprintf(io.err, "hushnet: warning: %s: %s\n", filterFilePath().c_str(), problem);
}

// The commands work on the packed list as it was read: list, add and
// remove never make a rule object per rule of a long list.
int store(RuleTable rules, const CommandIo& io) {
    // Asked before the save, which keeps the copy and forgets the damage.
    bool damaged = filterStoreKeepsDamagedFile();
    // saveFilterStore takes no list, so the new table has to become the active one before the
    // save.
    setActiveRules(std::move(rules), IndexWhen::firstMatch);
    if (!saveFilterStore()) {
        fprintf(io.err, "hushnet: the rules could not be saved to the %s: %s\n",
                storageName().c_str(), filterStoreError());
        return kExitFailed;
    }
    if (damaged)
        fprintf(io.err, "hushnet: the previous contents of %s are kept in %s.bak\n",
                filterFilePath().c_str(), filterFilePath().c_str());
    fprintf(io.out, "Saved to the %s. A running proxy uses the rules from its next connection on.\n",
            storageName().c_str());
    return kExitOk;
}

// Import edits a FilterList, so its result is packed into a table here and then saved the same way
// as for add and remove.
int store(std::unique_ptr<FilterList> list, const CommandIo& io) {
    return store(ruleTableOf(*list), io);
}

// A copy, so that an import that throws halfway leaves the active rules as they were.
std::unique_ptr<FilterList> workingCopy() {
    return std::make_unique<FilterList>(*currentFilters());
}

int listRules(const CommandIo& io) {
    warnAboutLoad(io);
    // sorted.order holds table positions in listing order. If it is {2, 0, 1}, the line numbered 1
    // shows the rule at position 2. removeRule builds the same order, which is what makes the
    // printed numbers valid there.
    auto rules = currentRules();
    SortedEntries sorted = sortedEntries(*rules);
    for (size_t k = 0; k < sorted.order.size(); ++k)
        fprintf(io.out, "%3u  %s\n", (unsigned)(k + 1), shown(sorted.text(sorted.order[k])).c_str());
    if (sorted.order.empty()) fprintf(io.out, "No filter rules.\n");
    fprintf(io.out, "(%u rule%s in the %s)\n", (unsigned)sorted.order.size(),
            sorted.order.size() == 1 ? "" : "s", storageName().c_str());
    return kExitOk;
}

// Strips spaces only, not tabs: "  a b " has b = 2 and e = 4, which leaves "a b". A string of
// nothing but spaces finds no first character and becomes empty.
void trimSpaces(std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "[::1]", as a URL writes an IPv6 address: its colons are no port's.
bool isBracketedIpv6(const char* host) {
    size_t len = strlen(host);
    return len > 2 && host[0] == '[' && host[len - 1] == ']' &&
           strspn(host + 1, "0123456789abcdefABCDEF:.") == len - 2 && strchr(host, ':');
}

int addRule(const char* hostArg, const char* pathArg, const CommandIo& io) {
    // "*.example.com", as the listing shows a domain rule, is the rule
    // for ".example.com".
    const char* host = strncmp(hostArg, "*.", 2) == 0 ? hostArg + 1 : hostArg;
    if (!*host || (strpbrk(host, "/: \t\r\n") && !isBracketedIpv6(host))) {
        fprintf(io.err,
                "hushnet: HOST is a host name alone, without scheme, port or path "
                "(as in: hushnet filters add ads.example.com /banner.gif)\n");
        return kExitFailed;
    }
    // An address is kept as requests' hosts are written before they are
    // matched ("[0::1]" as "[::1]"), or the rule would never match.
    char literal[kIpv6LiteralSize];
    if (host[0] == '[') {
        if (!canonicalIpv6Literal(host, strlen(host), literal)) {
            fprintf(io.err, "hushnet: HOST %s is not an IPv6 address (as in: [::1])\n",
                    shown(host).c_str());
            return kExitFailed;
        }
        host = literal;
    }
    std::string refusal = publicSuffixRuleRefusal(host);
    if (!refusal.empty()) {
        fprintf(io.err, "hushnet: %s\n", refusal.c_str());
        return kExitFailed;
    }
    if (strlen(host) > kMaxStoredHost) {
        fprintf(io.err, "hushnet: HOST is longer than %u characters\n", (unsigned)kMaxStoredHost);
        return kExitFailed;
    }
    std::string path = pathArg;
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (path.find_first_of("\r\n") != std::string::npos) {
        fprintf(io.err, "hushnet: PATH must not hold a line break\n");
        return kExitFailed;
    }
    PathType type = EXACT;
    std::string exact, start, end;
    size_t dots = path.find("...");
    if (dots == std::string::npos) {
        exact = path;
    } else {
        type = PARTIAL;
        start = path.substr(0, dots);
        end = path.substr(dots + 3);
        trimSpaces(start);  // as the listing shows it: "start ... end"
        trimSpaces(end);
    }
    if (exact.size() > kMaxStoredPath || start.size() > kMaxStoredPath ||
        end.size() > kMaxStoredPath) {
        fprintf(io.err, "hushnet: PATH is longer than %u characters\n", (unsigned)kMaxStoredPath);
        return kExitFailed;
    }

    warnAboutLoad(io);
    RuleTable rules = *currentRules();
    RuleView wanted = {host, exact.c_str(), start.c_str(), end.c_str(), type};
    long held = rules.find(wanted);
    if (held >= 0) {
        fprintf(io.out, "Already there: %d  %s\n", entryNumber(rules, size_t(held)),
                shown(rules[size_t(held)]).c_str());
        return kExitOk;
    }
    rules.prepend(wanted);  // a new rule goes to the head, as in the Filters page
    fprintf(io.out, "Added: %d  %s\n", entryNumber(rules, 0), shown(rules[0]).c_str());
    return store(std::move(rules), io);
}

int removeRule(const char* numberArg, const CommandIo& io) {
    warnAboutLoad(io);
    RuleTable rules = *currentRules();
    std::vector<uint32_t> sorted = sortedEntries(rules).order;
    char* endp = nullptr;
    errno = 0;
    unsigned long n = strtoul(numberArg, &endp, 10);
    // strtoul accepts a sign and would wrap "-1" to a huge number, so signs are refused outright.
    // *endp catches trailing text as in "3x", errno an overflow, and n == 0 must go because n - 1
    // is used as an index. With an empty list every number is too large.
    if (!*numberArg || *endp || errno || numberArg[0] == '-' || numberArg[0] == '+' || n == 0 ||
        n > sorted.size()) {
        if (sorted.empty())
            fprintf(io.err, "hushnet: there are no filter rules to remove\n");
        else
            fprintf(io.err, "hushnet: N is a rule number from 1 to %u (see: hushnet filters list)\n",
                    (unsigned)sorted.size());
        return kExitFailed;
    }
    size_t rule = sorted[n - 1];
    // Printed before the erase, while the position still refers to this rule.
    fprintf(io.out, "Removed: %lu  %s\n", n, shown(rules[rule]).c_str());
    rules.erase(rule);
    return store(std::move(rules), io);
}

int importFrom(const char* file, const CommandIo& io) {
    warnAboutLoad(io);
    auto rules = workingCopy();
    ImportReport report;
    try {
        report = importRuleFile(file, *rules);
    } catch (const FilterFileError& e) {
        fprintf(io.err, "hushnet: %s: %s\n", file, e.what());
        return kExitFailed;
    }
    if (!report.complete)
        fprintf(io.err, "hushnet: warning: %s: reading stopped at a damaged block; the rules "
                        "after it were not imported\n", file);
    fprintf(io.out, "Imported %d new rule%s from %s.\n", report.added,
            report.added == 1 ? "" : "s", file);
    for (const std::string& line : importReportLines(report)) fprintf(io.out, "  %s\n", line.c_str());
    // A hosts file or adblock-style list is kept as a list of its own.
    if (report.blockList) return subscribeToListFile(file, io);
    if (report.added == 0) return kExitOk;
    return store(std::move(rules), io);
}

int exportTo(const char* file, const CommandIo& io) {
    warnAboutLoad(io);
    auto rules = currentRules();
    try {
        saveHff(*rules, file);
    } catch (const FilterFileError& e) {
        fprintf(io.err, "hushnet: %s: %s\n", file, e.what());
        return kExitFailed;
    }
    unsigned n = (unsigned)rules->size();
    fprintf(io.out, "Exported %u rule%s to %s.\n", n, n == 1 ? "" : "s", file);
    return kExitOk;
}

int usage(const CommandIo& io) {
    fprintf(io.err, "hushnet: usage: hushnet filters list | add HOST PATH | remove N | "
                    "import FILE | export FILE.hff (see hushnet --help)\n");
    return kExitUsage;
}

}  // namespace

int filtersCommand(int argc, char** argv, const CommandIo& io) {
    if (argc < 1) return usage(io);
    std::string word = argv[0];
    int want = word == "list" ? 1 : word == "add" ? 3 : (word == "remove" || word == "import" ||
                                                       word == "export") ? 2 : 0;
    if (!want || argc != want) return usage(io);

    // A command that changes the rules holds the store's lock from reading
    // them to saving them: another writer meanwhile would otherwise save a
    // copy without this change, or this one without its.
    std::optional<plat::StoreLock> lock;
    if (word == "add" || word == "remove" || word == "import") lock.emplace();
    loadFilterStore(IndexWhen::firstMatch);  // a command matches no request
    if (word == "list") return listRules(io);
    if (word == "add") return addRule(argv[1], argv[2], io);
    if (word == "remove") return removeRule(argv[1], io);
    if (word == "import") return importFrom(argv[1], io);
    return exportTo(argv[1], io);
}
