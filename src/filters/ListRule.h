// One rule of a block list as its line gives it, before it is compiled:
// the pattern split from its anchors, and the options that decide from the
// request whether the pattern counts.
#pragma once

#include <cstdint>
#include <string>

// What a request is for, as the type options name it; one bit each.
enum RequestType : uint16_t {
    kTypeScript = 1 << 0,
    kTypeImage = 1 << 1,
    kTypeStylesheet = 1 << 2,
    kTypeXhr = 1 << 3,  // xmlhttprequest, and Sec-Fetch-Dest: empty
    kTypeSubdocument = 1 << 4,
    kTypeDocument = 1 << 5,
    kTypeMedia = 1 << 6,
    kTypeFont = 1 << 7,
    kTypePing = 1 << 8,
    kTypeWebsocket = 1 << 9,
    kTypeObject = 1 << 10,
    kTypeOther = 1 << 11,
    kTypePopup = 1 << 12,  // never a request this program sees
};

// Which page a party option asks for.
enum class Party : uint8_t { any, third, first };

struct ListRule {
    bool exception = false;   // @@: allows what it matches
    bool important = false;   // beats the lists' exceptions
    bool matchCase = false;   // the pattern's letter case counts
    bool startAnchor = false; // |pattern: at the URL's start
    bool hostAnchor = false;  // ||pattern: at the start of a name of the host
    bool endAnchor = false;   // pattern|: at the URL's end
    // A host rule: `host` is the whole name the pattern anchors at (the
    // host or a name above it), `pattern` what must follow the host.
    std::string host;
    // The pattern without anchors (after `host` for a host rule), in lower
    // case unless matchCase; '*' any text, '^' a separator or the end.
    std::string pattern;
    std::string domains;      // $domain= entries, lower case, '|' between
    uint16_t types = 0;       // the types it is limited to (0: any)
    uint16_t notTypes = 0;    // the types it is not for
    Party party = Party::any;
    // The rule names a host and nothing more (no path, nothing after the
    // host but a separator): it decides a CONNECT, which shows the host only.
    bool hostOnly() const { return !host.empty() && (pattern.empty() || pattern == "^"); }
};
