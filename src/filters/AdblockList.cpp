#include "filters/AdblockList.h"

#include <cstring>
#include <string>

#include "filters/FilterStore.h"

namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isCosmetic(const std::string& line) {
    return has(line, "##") || has(line, "#@#") || has(line, "#?#") || has(line, "#$#") ||
           has(line, "#%#");
}

// The pattern without its options; false when an option other than
// third-party (a proxy cannot tell first from third party reliably) or all
// (every request type, which is what a proxy blocks anyway) is given.
bool takeOptions(std::string& pattern) {
    size_t dollar = pattern.rfind('$');
    if (dollar == std::string::npos) return true;
    std::string options = pattern.substr(dollar + 1) + ",";
    pattern.erase(dollar);
    for (size_t at = 0, comma; (comma = options.find(',', at)) != std::string::npos; at = comma + 1) {
        std::string option = options.substr(at, comma - at);
        if (option != "third-party" && option != "3p" && option != "all") return false;
    }
    return true;
}

// A line that is a host name and nothing else: lists of hosts written in
// this syntax mean the host and its subdomains. A name needs a dot (a
// bare word is a pattern to find anywhere in a URL).
bool isBareHost(const std::string& line) {
    return line.find('.') != std::string::npos && line.front() != '.' && line.back() != '.' &&
           isListHostName(line.data(), line.size());
}

size_t hostLength(const std::string& text, size_t from) {
    size_t k = from;
    while (k < text.size() && !strchr("^/|*$:?=&", text[k])) ++k;
    return k - from;
}

// Maps "||name..." onto a rule; the reason when it cannot be.
bool hostPatternRule(const std::string& pattern, ListRule& rule, SkipReason& why) {
    size_t hostLen = hostLength(pattern, 2);
    std::string host = pattern.substr(2, hostLen);
    std::string rest = pattern.substr(2 + hostLen);
    why = kSkipPattern;
    if (host.empty() || !isListHostName(host.data(), host.size())) return false;
    if (host.size() + 1 > kMaxStoredHost) {
        why = kSkipTooLong;
        return false;
    }
    rule.host = "." + host;
    rule.exact.clear();
    rule.start.clear();
    rule.end.clear();
    rule.type = PARTIAL;
    if (rest.empty() || rest == "^" || rest == "^|") return true;
    if (rest[0] != '/') return false;
    std::string path = rest.substr(1);
    // "|" ends the URL there; so does "^" at the end of a path, which
    // stands for a separator or the end (the end is what a rule can say).
    bool anchored = !path.empty() && (path.back() == '|' || path.back() == '^');
    if (anchored) path.pop_back();
    if (!anchored)
        while (!path.empty() && path.back() == '*') path.pop_back();  // a prefix goes on anyway
    // A NUL would end the stored text early: the rule kept would not be
    // the rule read.
    if (path.find_first_of(std::string("^|\0", 3)) != std::string::npos) return false;
    size_t star = path.find('*');
    if (star != std::string::npos) {
        // start*end only where the end is the end of the URL.
        if (!anchored || path.find('*', star + 1) != std::string::npos) return false;
        rule.start = path.substr(0, star);
        rule.end = path.substr(star + 1);
    } else if (anchored) {
        rule.type = EXACT;
        rule.exact = path;
    } else {
        rule.start = path;
    }
    if (rule.exact.size() > kMaxStoredPath || rule.start.size() > kMaxStoredPath ||
        rule.end.size() > kMaxStoredPath) {
        why = kSkipTooLong;
        return false;
    }
    return true;
}

void parseLine(std::string line, BlockListParse& out) {
    if (line.empty() || line[0] == '!' || line[0] == '[') return;  // comments, header
    if (isCosmetic(line)) {
        ++out.skipped[kSkipCosmetic];
        return;
    }
    if (line.compare(0, 2, "@@") == 0) {
        ++out.skipped[kSkipException];
        std::string pattern = line.substr(2);
        takeOptions(pattern);
        if (pattern.compare(0, 2, "||") == 0) {
            std::string host = pattern.substr(2, hostLength(pattern, 2));
            if (!host.empty()) out.exceptionHosts.push_back(host);
        }
        return;
    }
    if (line.size() >= 2 && line[0] == '/' && (line.back() == '/' || has(line, "/$"))) {
        ++out.skipped[kSkipRegex];
        return;
    }
    if (!takeOptions(line)) {
        ++out.skipped[kSkipOptions];
        return;
    }
    if (isBareHost(line)) {
        out.rules.push_back(ListRule{"." + line, PARTIAL, "", "", ""});
        return;
    }
    if (line.compare(0, 2, "||") != 0) {
        ++out.skipped[kSkipNoHost];
        return;
    }
    ListRule rule;
    SkipReason why;
    if (hostPatternRule(line, rule, why))
        out.rules.push_back(std::move(rule));
    else
        ++out.skipped[why];
}

}  // namespace

bool isAdblockLine(const char* line, size_t len) {
    std::string text(line, len);
    return text.compare(0, 2, "||") == 0 || text.compare(0, 2, "@@") == 0 ||
           text.compare(0, 1, "!") == 0 || text.compare(0, 9, "[Adblock ") == 0 || isCosmetic(text);
}

void parseAdblockList(const char* data, size_t size, BlockListParse& out) {
    forEachListLine(data, size, [&](const char* line, size_t len) { parseLine(std::string(line, len), out); });
}
