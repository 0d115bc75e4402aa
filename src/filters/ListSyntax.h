// Reading the lines of block lists: adblock-style rules ("||ads.example^",
// "@@||cdn.example/lib/$script", "/banner/*/img^$third-party") and hosts
// file lines ("0.0.0.0 ads.example"), each into a ListRule or the reason it
// was left out.
#pragma once

#include <cstddef>
#include <cstring>

#include "filters/BlockLists.h"
#include "filters/ListRule.h"

enum class LineRead {
    rule,     // `rule` holds it
    nothing,  // a comment, a header or a blank line
    skipped,  // left out for `why`
};

// One adblock-style line, without its line end and outer blanks.
LineRead readAdblockLine(const char* line, size_t len, ListRule& rule, ListSkipReason& why);

// One hosts-file line: "address name [name...]" with '#' comments. Calls
// `name(text, len)` for each name that blocks (address 0.0.0.0, 127.0.0.1,
// ::1 and kin); counts what it leaves out in `skipped`.
template <typename Name>
void readHostsLine(const char* line, size_t len, unsigned* skipped, Name name);

// Whether a line reads as a hosts line (an address, a blank, then a name).
bool isHostsLine(const char* line, size_t len);

// A name a hosts line may block: letters, digits, '-', '_' and dots (not
// first, last or two in a row), at most 253 characters, not an address.
bool isBlockableHostName(const char* name, size_t len);

// Hosts lines name the machine itself too ("127.0.0.1 localhost"): those
// names are left out.
bool isLocalHostName(const char* name, size_t len);

// The address of a hosts line sends the names to nowhere.
bool isNowhereAddress(const char* text, size_t len);

// Calls `line(text, len)` for each line of `data`, without its line end
// (LF, CRLF or CR) and without leading and trailing blanks.
template <typename Line>
void forEachListLine(const char* data, size_t size, Line line) {
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
        size_t b = at, e = end;
        while (b < e && (data[b] == ' ' || data[b] == '\t')) ++b;
        while (e > b && (data[e - 1] == ' ' || data[e - 1] == '\t')) --e;
        line(data + b, e - b);
        at = end + 1;
    }
}

template <typename Name>
void readHostsLine(const char* line, size_t len, unsigned* skipped, Name name) {
    const char* hash = static_cast<const char*>(memchr(line, '#', len));
    if (hash) len = size_t(hash - line);
    size_t at = 0;
    auto word = [&](const char*& text, size_t& n) {
        while (at < len && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t begin = at;
        while (at < len && line[at] != ' ' && line[at] != '\t') ++at;
        text = line + begin;
        n = at - begin;
        return n > 0;
    };
    const char* address;
    size_t addressLen;
    if (!word(address, addressLen)) return;
    const char* text;
    size_t n;
    bool nowhere = isNowhereAddress(address, addressLen);
    bool any = false;
    while (word(text, n)) {
        any = true;
        if (isLocalHostName(text, n))
            ++skipped[kListSkipLocalhost];
        else if (!nowhere)
            ++skipped[kListSkipAddress];
        else if (!isBlockableHostName(text, n))
            ++skipped[kListSkipBadName];
        else
            name(text, n);
    }
    if (!any) ++skipped[kListSkipBadName];  // a word alone is no hosts line
}
