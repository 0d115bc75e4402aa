// The request head as it goes to the server: the rebuilt request line, the
// browser's header lines minus the connection-management headers and the
// identifying headers the user hides, the no-cache lines, our Via entry,
// and the body framing the header block declares. Pure functions over
// text, with the settings passed in.
#pragma once

#include <cstdint>

#include "proxy/BrowserFacts.h"
#include "proxy/ByteBuffer.h"
#include "settings/Settings.h"

// Header lines as received (terminators included) that one request may
// carry; a longer block is answered "Request too long".
const uint32_t kMaxHeaderBlock = 256 * 1024;

// The text this proxy adds to Via: (at most 255 characters), empty for
// noVia. genuine: "1.0 <host name>:<port> (Hushnet/0.3beta)".
void makeViaText(char out[256], ViaType type, const char* viaText, const char* hostName,
                 unsigned port);

struct ForwardLine {
    const char* method;
    bool viaProxy;          // full URL for the upstream proxy, else only the path
    const char* scheme;     // the URL's scheme prefix as written (viaProxy only)
    unsigned schemeLen;
    const char* host;
    unsigned short port;
    const char* path;       // without its leading slash
    bool http09;            // no version and no header lines
};

// "GET /path HTTP/1.0\r\n" (or the full URL for a proxy; no version for
// HTTP/0.9). The version sent is always 1.0.
bool appendRequestLine(ByteBuffer& out, const ForwardLine& line);

enum class HeaderKind {
    other,
    continuation,  // begins with a space or tab: part of the header before it
    proxyConnection,
    connection,
    userAgent,
    uaStar,  // UA-CPU, UA-Color ...
    referer,
    from,
    via,
    contentLength,
    transferEncoding,
};

// What a header line is, by its name (letter case ignored, blanks before
// the colon allowed).
HeaderKind headerKind(const char* line, unsigned len);

struct HeaderRules {
    bool anonUserAgent;
    bool anonUA;
    bool anonReferer;
    bool anonFrom;
};

bool isDroppedHeader(HeaderKind kind, const HeaderRules& rules);

// One Content-Length value: decimal digits only, blanks around them
// allowed, below 10^18.
bool parseContentLength(const char* value, unsigned len, uint64_t* out);

enum class BodyFraming {
    none,              // no body is forwarded
    length,            // contentLength() bytes follow the head
    invalidLength,     // "Invalid Content-Length"
    transferEncoding,  // "Unsupported Transfer-Encoding"
};

// Rewrites one header block into `out`, after whatever `out` holds (the
// request line). Each header is judged whole: a folded line is first
// joined to the line above it (its line end and leading blanks become one
// space), so that what is dropped, counted or passed is what a server
// reads as one header. Repeated Content-Length lines of one value go on
// as one line.
class HeaderRewriter {
public:
    HeaderRewriter(ByteBuffer& out, const HeaderRules& rules, ViaType viaType, const char* viastr,
                   bool nocache);
    // The same checks for a head that goes on as written (a tunnel's
    // CONNECT head): nothing dropped, nothing added.
    explicit HeaderRewriter(ByteBuffer& out);

    // One header line, without its terminator. False when the head would
    // pass the buffer's limit.
    bool addLine(const char* line, unsigned len);
    // The no-cache lines, our Via entry and the empty line that ends the
    // block. HTTP/0.9 requests get these too (with no header lines).
    bool finish();

    // A line with no proper field name, or a folded first line, was seen:
    // "Invalid header line", and the head must not be sent.
    bool invalidLine() const { return invalid_; }
    BodyFraming framing() const;
    uint64_t contentLength() const { return length_; }
    // The browser's page and type headers, as sent, dropped ones included.
    const BrowserFacts& browserFacts() const { return facts_; }

private:
    // Applies the rules to the header held at the end of `out` (from
    // pendingStart_), now that no more folded lines can join it.
    bool judgePending();

    ByteBuffer& out_;
    HeaderRules rules_;
    ViaType viaType_;
    const char* viastr_;
    bool nocache_;
    bool passThrough_;
    bool pending_;           // a header is held at the end of `out`
    size_t pendingStart_;
    bool invalid_;
    size_t viaEnd_;          // where our entry goes: after the last Via: line
    bool haveVia_;
    bool haveLength_;
    bool badLength_;
    bool transferEncoding_;
    uint64_t length_;
    BrowserFacts facts_;
};
