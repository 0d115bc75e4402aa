// The request line of a browser request, taken apart in place: tokens,
// version, URL normalisation and the host/port/path split. Pure functions
// over the line buffer, with no socket and no settings, so they can be
// tested and fuzzed on their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/TextCase.h"

// The tokens of a request line, each NUL-terminated inside the line buffer.
struct RequestTokens {
    char* method = nullptr;
    char* url = nullptr;       // null: the line has a method only
    char* http = nullptr;      // null: no version token (HTTP/0.9)
};

// Cuts `line` into method, URL and version in place (the separator after
// each token becomes a NUL; further tokens are ignored). The byte after the
// line must be CR or LF, as the line reader guarantees: every scan stops
// there.
void tokeniseRequestLine(char* line, RequestTokens& out);

enum class VersionCheck {
    accepted,  // 1.x, or 0.9 (also a request without a version)
    invalid,   // not of the form HTTP/digits.digits
    unknown,   // well formed, but neither 1.x nor 0.9
};

// Reads the version token (null: none) into `hi` and `lo`.
VersionCheck checkHttpVersion(const char* http, uint32_t* hi, uint32_t* lo);

// A full URL written as the path of a plain request (/http://host/a or
// /http:/host/a) becomes the full URL (http://host/a). Moves `url` on by
// one byte or shifts the scheme left by one, in place.
void normaliseUrl(char*& url);

struct UrlParts {
    const char* scheme = nullptr;  // start of the URL as written
    unsigned schemeLen = 0;        // bytes from there to the host (7 for http://), 0: no scheme
    char* host = nullptr;          // NUL-terminated; keeps any user:password@ prefix
    unsigned short port = 80;      // 80 when the URL names none
    char* path = nullptr;          // after the slash that follows host and port; may be ""
};

// Splits a URL in place. The host ends at '/', '?' or '#'; an IPv6 literal
// keeps its brackets and is written in its one form ("[0:0::1]" is
// "[::1]"), and trailing dots are dropped ("a.example." is "a.example"). A
// fragment ('#' on) is cut off. A query right after the host ("http://h?x")
// gives the same parts as "http://h/?x": those are then split from a copy
// made in `spare`. An IPv6 host whose one form is longer than it was
// written goes in `spareHost`. Both must outlive `out`. False when the port
// is not a decimal number of at most 65535 ("Invalid port").
bool splitUrl(char* url, UrlParts& out, std::string& spare, std::string& spareHost);

// A path ending in .gif, .jpg or .jpeg (any letter case; a query string
// after the ending prevents the match).
bool isImagePath(const char* path);

// The line begins with "CONNECT " in any letter case.
bool isConnectLine(const char* line, unsigned len);

// The authority of a CONNECT request (host:port, or a bare host for port
// 443; the host may be a bracketed IPv6 literal, "[::1]:443"), split in
// place, trailing dots dropped from the host and an IPv6 host in its one
// form, as splitUrl does (in `spare` when longer). False when the port is
// not 1 to 65535, or a bracket is not closed before it.
bool splitAuthority(char* authority, char** host, unsigned short* port, std::string& spare);

