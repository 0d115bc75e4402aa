/*
 * Reads hosts-file text into block rules and tells whether a single line has the form of a hosts
 * line. Both entry points split a line with forEachWord, which goes on until a '#', the end of the
 * line or a callback that returns false. The first word settles the line: parseHostsList takes
 * names only after one of four blocking addresses and otherwise just counts the line in
 * out.skipped. Accepted names are appended to out.rules without a check for repeats.
 */
#include "filters/HostsList.h"

#include <cstring>

#include "filters/FilterStore.h"
#include "platform/TextCase.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

struct Token {
    const char* p;
    size_t len;
};

// The space-separated words of a line up to a '#'.
template <typename Word>
void forEachWord(const char* line, size_t len, Word word) {
    const char* hash = static_cast<const char*>(memchr(line, '#', len));
    size_t end = hash ? size_t(hash - line) : len;
    size_t at = 0;
    while (at < end) {
        while (at < end && isSpace(line[at])) ++at;
        size_t b = at;
        while (at < end && !isSpace(line[at])) ++at;
        if (at > b && !word(Token{line + b, at - b})) return;
    }
}

bool equals(Token t, const char* text) { return t.len == strlen(text) && memcmp(t.p, text, t.len) == 0; }

// The addresses that block: nothing listens there.
bool isBlockingAddress(Token t) {
    return equals(t, "0.0.0.0") || equals(t, "127.0.0.1") || equals(t, "::1") || equals(t, "::");
}

// Any other IPv4 or IPv6 address text: digits, dots, hex letters, colons.
bool looksLikeAddress(Token t) {
    bool colon = false, dot = false;
    for (size_t k = 0; k < t.len; ++k) {
        char c = t.p[k];
        if (c == ':') colon = true;
        else if (c == '.') dot = true;
        else if (!((c >= '0' && c <= '9') || (colon && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))))
            return false;
    }
    // Digits alone, such as "1234", are no address.
    return colon || dot;
}

// The names every hosts file carries for the machine itself.
const char* const kLocalNames[] = {
    "localhost", "localhost.localdomain", "local", "broadcasthost", "ip6-localhost",
    "ip6-loopback", "ip6-localnet", "ip6-mcastprefix", "ip6-allnodes", "ip6-allrouters",
    "ip6-allhosts", "0.0.0.0",
};


// Only the word is folded here, so the names in kLocalNames must stay in lower case.
bool isLocalName(Token t) {
    for (const char* local : kLocalNames) {
        if (t.len != strlen(local)) continue;
        size_t k = 0;
        while (k < t.len && lowerAscii(t.p[k]) == local[k]) ++k;
        if (k == t.len) return true;
    }
    return false;
}

}  // namespace

bool isHostsLine(const char* line, size_t len) {
    int words = 0;
    bool address = false;
    forEachWord(line, len, [&](Token t) {
        // Only the first word is tested; the second merely has to exist, so the scan ends there.
        if (words++ == 0) address = looksLikeAddress(t);
        return words < 2;
    });
    return address && words >= 2;
}

void parseHostsList(const char* data, size_t size, BlockListParse& out) {
    forEachListLine(data, size, [&](const char* line, size_t len) {
        bool first = true, blocking = false;
        forEachWord(line, len, [&](Token t) {
            if (first) {
                first = false;
                blocking = isBlockingAddress(t);
                if (!blocking && looksLikeAddress(t)) ++out.skipped[kSkipAddress];
                if (!looksLikeAddress(t)) ++out.skipped[kSkipBadName];
                return blocking;
            }
            // The first test that fits decides, so a name is counted once at most; a name of 255
            // characters still passes the length test.
            if (isLocalName(t))
                ++out.skipped[kSkipLocalhost];
            else if (t.len > kMaxStoredHost)
                ++out.skipped[kSkipTooLong];
            else if (!isListHostName(t.p, t.len))
                ++out.skipped[kSkipBadName];
            else
                out.rules.push_back(ListRule{std::string(t.p, t.len), PARTIAL, "", "", ""});
            return true;
        });
    });
}
