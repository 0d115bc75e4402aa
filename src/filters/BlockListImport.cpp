/*
 * Turns the bytes of a rule list into rules in a FilterList and a report of what happened. The
 * format is detected from the content first. A filter file then goes to parseHff, which adds its
 * rules itself, while hosts files and adblock-style lists are parsed whole into a BlockListParse
 * that addParsed merges, leaving out duplicates and excepted hosts. importReportLines turns the
 * resulting counts into text.
 */
#include "filters/BlockListImport.h"

#include <cstring>
#include <unordered_set>

#include "filters/AdblockList.h"
#include "filters/FilterStore.h"
#include "filters/HostsList.h"
#include "filters/RuleKey.h"
#include "platform/TextCase.h"

const char kNotARuleList[] = "Not a Hushnet Filter file, hosts file or adblock-style list";

// Indexed by SkipReason. An entry left out would still compile but leave a null pointer at the
// end, which importReportLines would then read.
const char* const kSkipReasonText[kSkipReasons] = {
    "page element (cosmetic) rules",
    "exceptions",
    "regular expressions",
    "rules with options (request types, pages)",
    "patterns without a host",
    "host patterns a rule cannot express",
    "hosts lines for other addresses",
    "localhost entries",
    "lines that are not a host name",
    "rules too long to store",
};

namespace {

const char kHffHeader[] = "Hushnet Filter File 0\r\n";

// Lines looked at to tell hosts files from adblock lists: enough to pass
// a long comment header.
const int kSampleLines = 200;


std::string folded(const std::string& host) {
    std::string out(host);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// Exceptions are gathered before any rule is looked at, so one at the end of a list still removes
// a rule at its start. Rules that `list` held before the import are not removed by them.
void addParsed(const BlockListParse& parsed, FilterList& list, ImportReport& report,
               HffAddedFn fn, HffWindow hwnd, uint32_t user) {
    std::unordered_set<std::string> excepted;
    for (const std::string& host : parsed.exceptionHosts) excepted.insert(folded(host));
    // Starts with the rules already in the list and grows with each one added, so a rule the file
    // repeats is also counted as present.
    RuleSet held;
    held.reserve(list.count() + parsed.rules.size());
    for (const Filter* rule = list.f; rule; rule = rule->next) held.insert(rule);
    for (const ListRule& r : parsed.rules) {
        // Without its dot, ".Ads.example" becomes "ads.example" and meets an exception for that
        // host. Only the same name counts: an exception for "example" leaves this rule in.
        std::string host = folded(r.host[0] == '.' ? r.host.substr(1) : r.host);
        if (!excepted.empty() && excepted.count(host)) {
            ++report.exceptionRemoved;
            continue;
        }
        CountedText h{r.host.data(), unsigned(r.host.size())};
        CountedText e{r.exact.data(), unsigned(r.exact.size())};
        CountedText s{r.start.data(), unsigned(r.start.size())};
        CountedText n{r.end.data(), unsigned(r.end.size())};
        if (held.contains(r.type, h, e, s, n)) {
            ++report.present;
            continue;
        }
        // Each rule goes in at the head, so the last one imported ends up first in the list.
        Filter* rule = list.add(h.p, h.len, r.type, e.p, e.len, s.p, s.len, n.p, n.len);
        held.insert(rule);
        if (fn) fn(hwnd, user, rule);
        ++report.added;
    }
}

}  // namespace

bool isListHostName(const char* name, size_t len) {
    // A leading dot would make the name a domain rule, an empty label no name.
    if (len == 0 || len > kMaxStoredHost || name[0] == '.') return false;
    // Starts at 1 because it looks back one character. "a..b" fails here, while a single dot at
    // the end passes.
    for (size_t k = 1; k < len; ++k)
        if (name[k] == '.' && name[k - 1] == '.') return false;
    for (size_t k = 0; k < len; ++k) {
        char c = name[k];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    }
    return true;
}

ListFormat detectListFormat(const char* data, size_t size) {
    // sizeof counts the terminating zero, which is not part of a file's header.
    const size_t headerLen = sizeof kHffHeader - 1;
    if (size >= headerLen && memcmp(data, kHffHeader, headerLen) == 0) return ListFormat::filterFile;
    size_t skip = 0;
    if (size >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0) skip = 3;  // a UTF-8 mark
    int hosts = 0, adblock = 0, seen = 0;
    bool first = true;
    forEachListLine(data + skip, size - skip, [&](const char* line, size_t len) {
        // Blank lines do not use up the sample. The walk cannot be stopped early, so later lines
        // are passed over here.
        if (len == 0 || seen >= kSampleLines) return;
        ++seen;
        // Outweighs anything the sample can hold: hosts reaches 200 at most, and 200 against 200
        // still gives adblockList below.
        if (first && len >= 8 && memcmp(line, "[Adblock", 8) == 0) adblock += kSampleLines;
        first = false;
        // Counts towards the sample but for neither format, even when it is a "##" cosmetic rule.
        if (line[0] == '#') return;  // a hosts comment, or nothing certain
        if (isHostsLine(line, len))
            ++hosts;
        else if (isAdblockLine(line, len))
            ++adblock;
    });
    if (hosts == 0 && adblock == 0) return ListFormat::unknown;
    return hosts > adblock ? ListFormat::hostsFile : ListFormat::adblockList;
}

ImportReport importRuleList(const char* data, size_t size, FilterList& list, HffAddedFn fn,
                            HffWindow hwnd, uint32_t user) {
    ImportReport report;
    report.format = detectListFormat(data, size);
    // Skip counts stay zero on this path, and only here can `complete` become false.
    if (report.format == ListFormat::filterFile) {
        HffParse parsed = parseHff(data, size, list, fn, hwnd, user);
        report.added = parsed.added;
        report.present = parsed.present;
        report.complete = parsed.complete;
        return report;
    }
    BlockListParse parsed;
    if (report.format == ListFormat::hostsFile)
        parseHostsList(data, size, parsed);
    else if (report.format == ListFormat::adblockList)
        parseAdblockList(data, size, parsed);
    else
        throw FilterFileError(kNotARuleList);
    for (unsigned k = 0; k < kSkipReasons; ++k) report.skipped[k] = parsed.skipped[k];
    addParsed(parsed, list, report, fn, hwnd, user);
    return report;
}

ImportReport importRuleFile(const char* filename, FilterList& list, HffAddedFn fn,
                            HffWindow hwnd, uint32_t user) {
    std::vector<char> bytes = readFilterFileBytes(filename);
    return importRuleList(bytes.data(), bytes.size(), list, fn, hwnd, user);
}

std::vector<std::string> importReportLines(const ImportReport& report) {
    // In the order of ListFormat, whose value is the index.
    static const char* const kFormatText[] = {"Hushnet filter file", "hosts file",
                                              "adblock-style list", "unknown list"};
    std::vector<std::string> lines;
    auto line = [&](const char* text, long n) {
        lines.push_back(std::string(text) + ": " + std::to_string(n));
    };
    lines.push_back(std::string("Read as: ") + kFormatText[int(report.format)]);
    line("Rules added", report.added);
    line("Rules already present", report.present);
    // The two counts above are shown even at zero; this one and the skip reasons only when
    // something was left out.
    if (report.exceptionRemoved) line("Rules left out for exceptions", report.exceptionRemoved);
    for (unsigned k = 0; k < kSkipReasons; ++k)
        if (report.skipped[k]) line((std::string("Skipped, ") + kSkipReasonText[k]).c_str(), report.skipped[k]);
    if (!report.complete)
        lines.push_back("Reading stopped at a damaged block; the rules after it were not imported");
    return lines;
}
