/*
 * Turns the bytes of a shared list into a CompiledList, or says why they are none. readList turns
 * away blank, HTML and binary input before a line is parsed, lets the leading lines vote on which
 * of the two readers to use, and calls finish() only after the last rule is added and the
 * $badfilter lines are applied. Lines left out are counted by reason in the report.
 * listExpiresHours stands apart and looks only near the top of the text for a refresh interval.
 */
#include "filters/BlockLists.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "filters/CompiledList.h"
#include "filters/ListSyntax.h"
#include "platform/TextCase.h"

const char* const kListSkipReasonText[kListSkipReasons] = {
    "page element (cosmetic) rules",
    "rules that change content ($removeparam, $csp...)",
    "rules with options a proxy cannot decide",
    "regular expressions",
    "rules that never apply here ($popup...)",
    "patterns that cannot match or match everything",
    "hosts lines for other addresses",
    "localhost entries",
    "lines that are not a host name",
    "rules cancelled by $badfilter",
};

const char kListEmpty[] = "The list is empty";
const char kListBinary[] = "Not a block list: the file holds binary data";
const char kListHtml[] = "Not a block list: it is an HTML page";
const char kListNoRule[] = "Not a block list: no line is a rule a proxy can apply";

namespace {

const unsigned char kBom[] = {0xEF, 0xBB, 0xBF};

// Lines looked at to tell a hosts file from an adblock-style list: enough
// to pass a long comment header.
const int kSampleLines = 200;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The length of the UTF-8 sequence at `p` (of at most `left` bytes), 0
// when it is none.
size_t utf8Length(const unsigned char* p, size_t left) {
    unsigned char c = p[0];
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // The test against `left` catches a sequence cut off by the end of the data, so the loop below
    // stays inside the buffer.
    if (n == 0 || n > left) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return n;
}

// Why bytes cannot be a list before any line is read ("" when they may be).
const char* refusalOf(const char* data, size_t size) {
    size_t at = 0;
    while (at < size && isBlank(data[at])) ++at;
    if (at == size) return kListEmpty;
    if (data[at] == '<') return kListHtml;
    // Text: no control bytes, and UTF-8 (a stray byte of another encoding
    // in a comment here and there is borne).
    size_t invalid = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size;) {
        unsigned char c = p[k];
        if (c < 0x20 && !isBlank(char(c))) return kListBinary;
        if (c == 0x7f) return kListBinary;
        if (c < 0x80) {
            ++k;
            continue;
        }
        size_t n = utf8Length(p + k, size - k);
        if (n == 0) {
            ++invalid;
            // Steps over one byte only, so reading picks up again at the next character.
            n = 1;
        }
        k += n;
    }
    // One bad byte in 64 is borne: a 6400-byte list may hold 100 of them, and the 101st makes it
    // binary.
    return invalid * 64 > size ? kListBinary : "";
}

bool looksLikeHostsFile(const char* data, size_t size) {
    int hosts = 0, other = 0;
    forEachListLine(data, size, [&](const char* line, size_t len) {
        if (hosts + other >= kSampleLines || len == 0 || line[0] == '#' || line[0] == '!') return;
        if (isHostsLine(line, len))
            ++hosts;
        else
            ++other;
    });
    // A tie goes to the adblock reader, and so does a text of comments alone (0 to 0).
    return hosts > other;
}

// The line a $badfilter line cancels: the same without that option.
std::string cancelledLine(const char* line, size_t len) {
    // "||ads.example^$script,badfilter" gives "||ads.example^$script". CompiledList::cancel
    // compares whole lines, so the result must equal the other line byte for byte, options in the
    // same order.
    std::string text(line, len);
    size_t dollar = text.rfind('$');
    if (dollar == std::string::npos) return text;
    std::string kept;
    size_t at = dollar + 1;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string option = text.substr(at, comma - at);
        if (!equalsNoCase(option.c_str(), "badfilter")) {
            if (!kept.empty()) kept += ',';
            kept += option;
        }
        at = comma + 1;
    }
    // With no option left the '$' goes too: "||ads.example^$badfilter" gives "||ads.example^".
    return text.substr(0, kept.empty() ? dollar : dollar + 1) + kept;
}

void readHosts(const char* data, size_t size, CompiledList& list, ListReport& report) {
    // One rule serves the whole file: only its host is set anew, the other fields keep their
    // defaults.
    ListRule rule;
    forEachListLine(data, size, [&](const char* line, size_t len) {
        if (len == 0 || line[0] == '#') return;
        readHostsLine(line, len, report.skipped, [&](const char* name, size_t n) {
            rule.host.assign(name, n);
            // Matching compares host names with memcmp, so their case must be settled here.
            for (char& c : rule.host) c = lowerAscii(c);
            list.add(rule, line, len);
        });
    });
}

void readAdblock(const char* data, size_t size, CompiledList& list, ListReport& report) {
    // Collected first and applied after the last line, because a $badfilter line may stand before
    // or after the rule it cancels.
    std::unordered_set<std::string> cancelled;
    ListRule rule;
    forEachListLine(data, size, [&](const char* line, size_t len) {
        ListSkipReason why;
        switch (readAdblockLine(line, len, rule, why)) {
        case LineRead::rule:
            list.add(rule, line, len);
            break;
        case LineRead::skipped:
            if (why == kListSkipCancelled)
                cancelled.insert(cancelledLine(line, len));
            else
                ++report.skipped[why];
            break;
        case LineRead::nothing:
            break;
        }
    });
    // Counts the rules cancelled, not the $badfilter lines: one that hits nothing adds 0, one that
    // hits two equal lines adds 2.
    if (!cancelled.empty()) report.skipped[kListSkipCancelled] += list.cancel(cancelled);
}

}  // namespace

std::shared_ptr<const CompiledList> readList(const char* data, size_t size, ListReport& report) {
    // Clears what an earlier read left in the caller's report, so counts never add up across
    // lists.
    report = ListReport();
    if (size >= 3 && memcmp(data, kBom, 3) == 0) {
        data += 3;
        size -= 3;
    }
    report.refusal = refusalOf(data, size);
    if (!report.refusal.empty()) return nullptr;
    report.hostsFile = looksLikeHostsFile(data, size);
    auto list = std::make_shared<CompiledList>(report.hostsFile);
    if (report.hostsFile)
        readHosts(data, size, *list, report);
    else
        readAdblock(data, size, *list, report);
    if (list->ruleCount() == 0) {
        report.refusal = kListNoRule;
        // The skip counts stay in the report, so a caller can still tell why no rule was left.
        return nullptr;
    }
    report.rules = list->ruleCount();
    list->finish();
    return list;
}

unsigned listRuleCount(const CompiledList& list) { return list.ruleCount(); }

unsigned listExpiresHours(const char* data, size_t size) {
    const unsigned kDefault = 96, kLeast = 1, kMost = 14 * 24;
    unsigned hours = kDefault;
    int looked = 0;
    bool found = false;
    forEachListLine(data, size, [&](const char* line, size_t len) {
        // Blank lines and rules count toward the limit here, unlike in looksLikeHostsFile.
        if (found || ++looked > kSampleLines) return;
        if (len && (line[0] == '!' || line[0] == '#')) {
            size_t k = 1;
            while (k < len && line[k] == ' ') ++k;
            if (!prefixNoCase(line + k, len - k, "expires:")) return;
            // Set before the number is read: the first "Expires:" line settles the matter, and if
            // it holds no number the default stays.
            found = true;
            k += 8;
            while (k < len && line[k] == ' ') ++k;
            // The bound in the digit loop keeps n below 1000000, so multiplying by 24 cannot
            // overflow.
            unsigned long n = 0;
            size_t digits = k;
            while (k < len && line[k] >= '0' && line[k] <= '9' && n < 100000) n = n * 10 + unsigned(line[k++] - '0');
            if (k == digits) return;
            while (k < len && line[k] == ' ') ++k;
            bool inHours = k < len && (line[k] == 'h' || line[k] == 'H');
            // Whatever does not begin with 'h' counts as days: "12 hours" gives 12, "4 days" 96,
            // "0 days" is raised to 1 and "30 days" (720) cut to 336.
            unsigned long h = inHours ? n : n * 24;
            hours = unsigned(h < kLeast ? kLeast : h > kMost ? kMost : h);
        }
    });
    return hours;
}
