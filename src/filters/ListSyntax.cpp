#include "filters/ListSyntax.h"

#include <cstring>
#include <string>

#include "platform/TextCase.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes `mark` off the front of the text when it begins with it.
bool takeMark(const char*& text, size_t& len, const char* mark) {
    size_t n = strlen(mark);
    if (len < n || memcmp(text, mark, n) != 0) return false;
    text += n;
    len -= n;
    return true;
}

// Rules that hide or change page elements: ##, #@#, #?#, #$#, #%# and the
// HTML filters ($$), with their exception forms. Looked for only where a
// '#' or '$' stands.
bool isCosmetic(const char* line, size_t len) {
    static const char* const marks[] = {"##", "#@#", "#?#", "#$#", "#%#", "#@$#", "#@?#", "#@%#", "$$", "$@$"};
    for (size_t k = 0; k + 1 < len; ++k) {
        if (line[k] != '#' && line[k] != '$') continue;
        for (const char* mark : marks) {
            size_t n = strlen(mark);
            if (k + n <= len && memcmp(line + k, mark, n) == 0) return true;
        }
    }
    return false;
}

// What an option does to a rule.
enum class OptionKind {
    type,        // limits the request types
    party,       // third-party / first-party
    domain,      // domain= / from=
    matchCase,
    important,
    badfilter,
    blocks,      // redirect=, empty, mp4: blocked as the plain rule would be
    ignored,     // changes nothing here (a note, a no-op)
    all,         // every type
    content,     // changes content: the rule is left out
    cosmetic,    // about hiding page elements: left out
    undecidable, // needs what a request does not show here
};

struct Option {
    const char* name;
    OptionKind kind;
    uint16_t type;  // the type, for OptionKind::type; 1 third party, 2 first party for party
};

const Option kOptions[] = {
    {"script", OptionKind::type, kTypeScript},
    {"image", OptionKind::type, kTypeImage},
    {"stylesheet", OptionKind::type, kTypeStylesheet},
    {"css", OptionKind::type, kTypeStylesheet},
    {"xmlhttprequest", OptionKind::type, kTypeXhr},
    {"xhr", OptionKind::type, kTypeXhr},
    {"subdocument", OptionKind::type, kTypeSubdocument},
    {"frame", OptionKind::type, kTypeSubdocument},
    {"document", OptionKind::type, kTypeDocument},
    {"doc", OptionKind::type, kTypeDocument},
    {"media", OptionKind::type, kTypeMedia},
    {"font", OptionKind::type, kTypeFont},
    {"ping", OptionKind::type, kTypePing},
    {"beacon", OptionKind::type, kTypePing},
    {"websocket", OptionKind::type, kTypeWebsocket},
    {"object", OptionKind::type, kTypeObject},
    {"object-subrequest", OptionKind::type, kTypeObject},
    {"other", OptionKind::type, kTypeOther},
    {"popup", OptionKind::type, kTypePopup},
    {"popunder", OptionKind::type, kTypePopup},
    {"third-party", OptionKind::party, 1},
    {"3p", OptionKind::party, 1},
    {"first-party", OptionKind::party, 2},
    {"1p", OptionKind::party, 2},
    {"domain", OptionKind::domain, 0},
    {"from", OptionKind::domain, 0},
    {"match-case", OptionKind::matchCase, 0},
    {"important", OptionKind::important, 0},
    {"badfilter", OptionKind::badfilter, 0},
    {"all", OptionKind::all, 0},
    {"redirect", OptionKind::blocks, 0},
    {"empty", OptionKind::blocks, 0},
    {"mp4", OptionKind::blocks, 0},
    {"_", OptionKind::ignored, 0},
    {"noop", OptionKind::ignored, 0},
    {"reason", OptionKind::ignored, 0},
    {"redirect-rule", OptionKind::content, 0},
    {"csp", OptionKind::content, 0},
    {"removeparam", OptionKind::content, 0},
    {"queryprune", OptionKind::content, 0},
    {"replace", OptionKind::content, 0},
    {"rewrite", OptionKind::content, 0},
    {"header", OptionKind::content, 0},
    {"responseheader", OptionKind::content, 0},
    {"permissions", OptionKind::content, 0},
    {"urltransform", OptionKind::content, 0},
    {"uritransform", OptionKind::content, 0},
    {"urlskip", OptionKind::content, 0},
    {"cookie", OptionKind::content, 0},
    {"stealth", OptionKind::content, 0},
    {"inline-script", OptionKind::content, 0},
    {"inline-font", OptionKind::content, 0},
    {"method", OptionKind::undecidable, 0},
    {"denyallow", OptionKind::undecidable, 0},
    {"to", OptionKind::undecidable, 0},
    {"strict1p", OptionKind::undecidable, 0},
    {"strict3p", OptionKind::undecidable, 0},
    {"ipaddress", OptionKind::undecidable, 0},
    {"sitekey", OptionKind::undecidable, 0},
    {"genericblock", OptionKind::undecidable, 0},
    {"webrtc", OptionKind::undecidable, 0},
    {"elemhide", OptionKind::cosmetic, 0},
    {"ehide", OptionKind::cosmetic, 0},
    {"generichide", OptionKind::cosmetic, 0},
    {"ghide", OptionKind::cosmetic, 0},
    {"specifichide", OptionKind::cosmetic, 0},
    {"shide", OptionKind::cosmetic, 0},
    {"content", OptionKind::cosmetic, 0},
    {"jsinject", OptionKind::cosmetic, 0},
};

const Option* findOption(const char* name, size_t len) {
    for (const Option& o : kOptions)
        if (strlen(o.name) == len && equalsNoCase(o.name, name, len)) return &o;
    return nullptr;
}

// Whether a byte may stand in a URL as a browser sends it: printable ASCII
// but the space. Anything else never reaches the rules (a browser encodes
// it), so a pattern holding it is dead.
bool isUrlByte(char c) { return c > ' ' && c < 0x7f; }

// The $domain= value: entries kept in lower case; false when one is empty
// or holds what no host name holds.
bool readDomains(const char* value, size_t len, std::string& out) {
    if (len == 0) return false;
    out.assign(value, len);
    size_t begin = 0;
    for (size_t k = 0; k <= out.size(); ++k) {
        if (k < out.size() && out[k] != '|') {
            out[k] = lowerAscii(out[k]);
            if (!isUrlByte(out[k]) || out[k] == '/') return false;
            continue;
        }
        size_t b = begin + (begin < out.size() && out[begin] == '~' ? 1 : 0);
        if (k == b) return false;
        begin = k + 1;
    }
    return true;
}

// Reads the options after '$'; false with `why` when the rule is left out.
bool readOptions(const char* text, size_t len, ListRule& rule, bool& badfilter, bool& popupOnly,
                 ListSkipReason& why) {
    bool all = false;
    badfilter = false;
    size_t at = 0;
    while (at <= len) {
        size_t end = at;
        while (end < len && text[end] != ',') ++end;
        const char* option = text + at;
        size_t n = end - at;
        at = end + 1;
        if (n == 0) {
            why = kListSkipOption;
            return false;
        }
        bool negated = takeMark(option, n, "~");
        const char* eq = static_cast<const char*>(memchr(option, '=', n));
        size_t nameLen = eq ? size_t(eq - option) : n;
        const Option* o = findOption(option, nameLen);
        if (!o) {
            why = kListSkipOption;
            return false;
        }
        bool takesValue = o->kind == OptionKind::domain || o->kind == OptionKind::content ||
                          o->kind == OptionKind::blocks || o->kind == OptionKind::ignored ||
                          o->kind == OptionKind::undecidable;
        if (eq && !takesValue) {
            why = kListSkipOption;
            return false;
        }
        switch (o->kind) {
        case OptionKind::type:
            if (negated)
                rule.notTypes |= o->type;
            else
                rule.types |= o->type;
            break;
        case OptionKind::party: {
            bool third = (o->type == 1) != negated;
            Party p = third ? Party::third : Party::first;
            if (rule.party != Party::any && rule.party != p) {
                why = kListSkipNeverApplies;  // both third and first party
                return false;
            }
            rule.party = p;
            break;
        }
        case OptionKind::domain:
            if (negated || !eq || !readDomains(eq + 1, n - nameLen - 1, rule.domains)) {
                why = kListSkipOption;
                return false;
            }
            break;
        case OptionKind::matchCase:
            rule.matchCase = !negated;
            break;
        case OptionKind::important:
            rule.important = true;
            break;
        case OptionKind::badfilter:
            badfilter = true;
            break;
        case OptionKind::all:
            all = true;
            break;
        case OptionKind::blocks:
        case OptionKind::ignored:
            break;
        case OptionKind::content:
            why = kListSkipContent;
            return false;
        case OptionKind::cosmetic:
            why = kListSkipCosmetic;
            return false;
        case OptionKind::undecidable:
            why = kListSkipOption;
            return false;
        }
    }
    if (all) {
        rule.types = 0;
        rule.notTypes = 0;
    }
    // A popup is a page the browser opens for a page: this program cannot
    // tell one from a page typed in. A rule for popups alone never applies;
    // one for popups and other types keeps the others.
    popupOnly = rule.types == kTypePopup;
    rule.types &= uint16_t(~kTypePopup);
    rule.notTypes &= uint16_t(~kTypePopup);
    return true;
}

// Where the options of a line begin: after the last '$' that is followed
// by an option name (a letter, '~', '_' or digit as in 3p).
const char* optionsStart(const char* line, size_t len) {
    for (size_t k = len; k-- > 0;) {
        if (line[k] != '$') continue;
        if (k + 1 < len && (isLetter(line[k + 1]) || line[k + 1] == '~' || line[k + 1] == '_' ||
                            isDigit(line[k + 1])))
            return line + k;
        return nullptr;
    }
    return nullptr;
}

// A name part of a host pattern may hold these (and '*' when it is not
// a whole host).
bool isHostByte(char c) {
    return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.';
}

}  // namespace

LineRead readAdblockLine(const char* line, size_t len, ListRule& rule, ListSkipReason& why) {
    // Cleared in place: one rule object serves a whole list without
    // giving back its texts' room.
    rule.exception = rule.important = rule.matchCase = false;
    rule.startAnchor = rule.hostAnchor = rule.endAnchor = false;
    rule.host.clear();
    rule.pattern.clear();
    rule.domains.clear();
    rule.types = rule.notTypes = 0;
    rule.party = Party::any;
    if (len == 0 || line[0] == '!' || line[0] == '[') return LineRead::nothing;
    // "# text" comments, as hosts-style lists in this syntax carry
    // ("##.ad" hides elements on every page).
    if (line[0] == '#' && !isCosmetic(line, len)) return LineRead::nothing;
    if (isCosmetic(line, len)) {
        why = kListSkipCosmetic;
        return LineRead::skipped;
    }
    rule.exception = takeMark(line, len, "@@");
    size_t patternLen = len;
    bool badfilter = false, popupOnly = false;
    if (const char* dollar = optionsStart(line, len)) {
        patternLen = size_t(dollar - line);
        if (!readOptions(dollar + 1, len - patternLen - 1, rule, badfilter, popupOnly, why))
            return LineRead::skipped;
    }
    const char* p = line;
    size_t n = patternLen;
    if (n >= 2 && p[0] == '/' && p[n - 1] == '/') {
        why = kListSkipRegex;
        return LineRead::skipped;
    }
    if (popupOnly) {
        why = kListSkipNeverApplies;
        return LineRead::skipped;
    }
    if (takeMark(p, n, "||"))
        rule.hostAnchor = true;
    else if (takeMark(p, n, "|"))
        rule.startAnchor = true;
    if (n >= 1 && p[n - 1] == '|') {
        rule.endAnchor = true;
        --n;
    }
    for (size_t k = 0; k < n; ++k) {
        // A NUL or a byte no URL carries can never match ('|' inside a
        // pattern is that byte itself).
        if (!isUrlByte(p[k])) {
            why = kListSkipBadPattern;
            return LineRead::skipped;
        }
    }
    // Names start after a dot or the scheme: "||.name" never matches.
    if (rule.hostAnchor && (n == 0 || p[0] == '.')) {
        why = kListSkipBadPattern;
        return LineRead::skipped;
    }
    std::string pattern(p, n);
    if (!rule.matchCase)
        for (char& c : pattern) c = lowerAscii(c);
    // Runs of '*' are one; leading and trailing ones say nothing unless an
    // anchor holds them.
    std::string squeezed;
    for (char c : pattern)
        if (!(c == '*' && !squeezed.empty() && squeezed.back() == '*')) squeezed += c;
    pattern.swap(squeezed);
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.pop_back();
        rule.endAnchor = false;
    }
    if (!pattern.empty() && pattern[0] == '*') {
        pattern.erase(0, 1);
        rule.startAnchor = rule.hostAnchor = false;
    }
    if (rule.hostAnchor) {
        // The host part ends at the first byte no name holds; a whole name
        // needs a separator, a path or the URL's end after it.
        size_t h = 0;
        while (h < pattern.size() && isHostByte(pattern[h])) ++h;
        bool whole = h == pattern.size() ? rule.endAnchor
                                         : (pattern[h] == '^' || pattern[h] == '/' || pattern[h] == ':');
        if (h > 0 && whole && pattern[h - 1] != '.') {
            rule.host = pattern.substr(0, h);
            pattern.erase(0, h);
            rule.hostAnchor = false;
            if (rule.host.size() > 253) {
                why = kListSkipBadPattern;
                return LineRead::skipped;
            }
        }
    }
    // A pattern that matches every URL is no rule unless its options limit
    // it to some pages or types.
    bool limited = rule.types || rule.notTypes || !rule.domains.empty() || rule.party != Party::any;
    if (pattern.empty() && rule.host.empty() && !rule.startAnchor && !rule.endAnchor && !limited) {
        why = kListSkipBadPattern;
        return LineRead::skipped;
    }
    rule.pattern.assign(pattern);
    if (badfilter) {
        why = kListSkipCancelled;  // the caller cancels the rule it names
        return LineRead::skipped;
    }
    return LineRead::rule;
}

bool isNowhereAddress(const char* text, size_t len) {
    static const char* const nowhere[] = {"0.0.0.0", "127.0.0.1", "::1", "::", "0:0:0:0:0:0:0:0", "0"};
    for (const char* a : nowhere)
        if (strlen(a) == len && memcmp(a, text, len) == 0) return true;
    return false;
}

bool isLocalHostName(const char* name, size_t len) {
    static const char* const local[] = {"localhost", "localhost.localdomain", "local", "broadcasthost",
                                        "ip6-localhost", "ip6-loopback", "ip6-localnet", "ip6-mcastprefix",
                                        "ip6-allnodes", "ip6-allrouters", "ip6-allhosts", "0.0.0.0"};
    for (const char* l : local)
        if (strlen(l) == len && equalsNoCase(l, name, len)) return true;
    return false;
}

bool isBlockableHostName(const char* name, size_t len) {
    if (len == 0 || len > 253 || name[0] == '.' || name[len - 1] == '.') return false;
    bool allDigits = true;
    for (size_t k = 0; k < len; ++k) {
        char c = name[k];
        if (!isHostByte(c)) return false;
        if (c == '.' && k > 0 && name[k - 1] == '.') return false;
        if (!isDigit(c) && c != '.') allDigits = false;
    }
    return !allDigits;  // an IPv4 address is no name
}

bool isHostsLine(const char* line, size_t len) {
    size_t k = 0;
    while (k < len && line[k] != ' ' && line[k] != '\t') ++k;
    if (k == 0 || k == len) return false;
    bool address = true;
    for (size_t j = 0; j < k; ++j) {
        char c = line[j];
        if (!(isDigit(c) || c == '.' || c == ':' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            address = false;
    }
    if (!address || !(memchr(line, '.', k) || memchr(line, ':', k))) return false;
    while (k < len && (line[k] == ' ' || line[k] == '\t')) ++k;
    return k < len && line[k] != '#';
}
