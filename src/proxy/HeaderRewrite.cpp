#include "proxy/HeaderRewrite.h"

#include <cstdio>
#include <cstring>

#include "platform/TextCase.h"
#include "proxy/HeaderLine.h"
#include "settings/GenuineVia.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool sameNoCase(const char* a, unsigned len, const char* text) {
    return strlen(text) == len && prefixNoCase(a, len, text);
}

}  // namespace

void makeViaText(char out[256], ViaType type, const char* viaText, const char* hostName,
                 unsigned port) {
    switch (type) {
    case genuine:
        genuineViaText(out, hostName, port);
        break;
    case override:
        // Cuts text longer than 255 characters; the "%s" format keeps percent signs in it literal.
        snprintf(out, 256, "%s", viaText);
        break;
    default:
        out[0] = 0;
        break;
    }
}

bool appendRequestLine(ByteBuffer& out, const ForwardLine& line) {
    bool ok = out.append(line.method);
    if (line.viaProxy) {
        ok = ok && out.append(" ", 1) && out.append(line.scheme, line.schemeLen) &&
             out.append(line.host);
        if (line.port != 80) {
            // Fits the longest case, ":65535", six characters and the NUL.
            char port[8];
            snprintf(port, sizeof port, ":%u", unsigned(line.port));
            ok = ok && out.append(port);
        }
        ok = ok && out.append("/", 1);
    } else {
        ok = ok && out.append(" /", 2);
    }
    ok = ok && out.append(line.path);
    return ok && (line.http09 ? out.append("\r\n", 2) : out.append(" HTTP/1.0\r\n", 11));
}

HeaderKind headerKind(const char* line, unsigned len) {
    if (len && isBlank(line[0])) return HeaderKind::continuation;
    // Every UA- header goes, whatever follows the prefix.
    if (prefixNoCase(line, len, "ua-")) return HeaderKind::uaStar;
    const char* colon = static_cast<const char*>(memchr(line, ':', len));
    if (!colon) return HeaderKind::other;
    // Blanks before the colon do not count: in "Via :" the length goes from 4 to 3.
    unsigned nameLen = unsigned(colon - line);
    while (nameLen && isBlank(line[nameLen - 1])) --nameLen;
    static const struct {
        const char* name;
        HeaderKind kind;
    } known[] = {
        {"proxy-connection", HeaderKind::proxyConnection},
        {"connection", HeaderKind::connection},
        {"user-agent", HeaderKind::userAgent},
        {"referer", HeaderKind::referer},
        {"from", HeaderKind::from},
        {"via", HeaderKind::via},
        {"content-length", HeaderKind::contentLength},
        {"transfer-encoding", HeaderKind::transferEncoding},
    };
    for (const auto& k : known)
        if (sameNoCase(line, nameLen, k.name)) return k.kind;
    return HeaderKind::other;
}

bool isDroppedHeader(HeaderKind kind, const HeaderRules& rules) {
    switch (kind) {
    case HeaderKind::proxyConnection:
    case HeaderKind::connection:
        return true;
    case HeaderKind::userAgent:
        return rules.anonUserAgent;
    case HeaderKind::uaStar:
        return rules.anonUA;
    case HeaderKind::referer:
        return rules.anonReferer;
    case HeaderKind::from:
        return rules.anonFrom;
    default:
        return false;
    }
}

bool parseContentLength(const char* value, unsigned len, uint64_t* out) {
    unsigned i = 0;
    while (i < len && isBlank(value[i])) ++i;
    while (len > i && isBlank(value[len - 1])) --len;
    // Eighteen digits at most, leading zeros included, so n stays below 10^18 and cannot overflow
    // 64 bits. A blank value fails too.
    if (i == len || len - i > 18) return false;
    uint64_t n = 0;
    for (; i < len; ++i) {
        if (value[i] < '0' || value[i] > '9') return false;
        n = n * 10 + uint64_t(value[i] - '0');
    }
    *out = n;
    return true;
}

HeaderRewriter::HeaderRewriter(ByteBuffer& out, const HeaderRules& rules, ViaType viaType,
                               const char* viastr, bool nocache)
    : out_(out), rules_(rules), viaType_(viaType), viastr_(viastr), nocache_(nocache),
      passThrough_(false), pending_(false), pendingStart_(0), invalid_(false), viaEnd_(0),
      haveVia_(false), haveLength_(false), badLength_(false), transferEncoding_(false), length_(0) {}

HeaderRewriter::HeaderRewriter(ByteBuffer& out)
    : HeaderRewriter(out, HeaderRules{false, false, false, false}, noVia, "", false) {
    // Makes judgePending skip the drop rules and finish add only the empty line; the name, folding
    // and length checks still run.
    passThrough_ = true;
}

bool HeaderRewriter::addLine(const char* line, unsigned len) {
    if (invalid_) return true;  // the head is refused; nothing more counts
    if (isFoldedLine(line, len)) {
        // Nothing above to continue: a server could take it for a header
        // of its own or for part of the request line.
        if (!pending_) {
            invalid_ = true;
            return true;
        }
        unsigned i = 0;
        while (i < len && isBlank(line[i])) ++i;
        // Joins "X: a" and a tab-led "b" into "X: a b"; pending_ stays set, so more folded lines
        // can follow.
        return out_.append(" ", 1) && out_.append(line + i, len - i);
    }
    // This line starts a new header, so the one held above is complete and must be judged before
    // pendingStart_ moves.
    if (!judgePending()) return false;
    if (!hasValidFieldName(line, len)) {
        invalid_ = true;
        return true;
    }
    pending_ = true;
    pendingStart_ = out_.size();
    return out_.append(line, len);
}

bool HeaderRewriter::judgePending() {
    if (!pending_) return true;
    pending_ = false;
    const char* line = out_.data() + pendingStart_;
    unsigned len = unsigned(out_.size() - pendingStart_);
    HeaderKind kind = headerKind(line, len);
    facts_.note(line, len);
    if (!passThrough_ && isDroppedHeader(kind, rules_)) {
        out_.truncate(pendingStart_);
        return true;
    }
    if (kind == HeaderKind::transferEncoding) transferEncoding_ = true;
    if (kind == HeaderKind::contentLength) {
        const char* colon = static_cast<const char*>(memchr(line, ':', len));
        uint64_t value;
        bool repeated = haveLength_;
        haveLength_ = true;
        if (!parseContentLength(colon + 1, unsigned(line + len - colon - 1), &value)) {
            badLength_ = true;
        } else if (repeated && value != length_) {
            badLength_ = true;
        } else if (repeated) {
            // The same length again: one line says it, so no server can
            // refuse the request or read the two lines differently.
            out_.truncate(pendingStart_);
            return true;
        } else {
            length_ = value;
        }
    }
    if (kind == HeaderKind::via && viaType_ != noVia) {
        viaEnd_ = out_.size();
        haveVia_ = true;
    }
    return out_.append("\r\n", 2);
}

bool HeaderRewriter::finish() {
    // The last header has no line after it to trigger its judging.
    bool ok = judgePending();
    if (passThrough_) return ok && out_.append("\r\n", 2);
    if (nocache_) ok = out_.append("Pragma: no-cache\r\nCache-control: max-age=0\r\n");
    if (viaType_ != noVia) {
        // With "Via: 1.0 a" held and viastr_ "1.0 b", the two inserts give "Via: 1.0 a, 1.0 b";
        // the second goes in 2 bytes on, after the comma and blank.
        if (haveVia_) {
            // One list: our entry ends the browser's last Via: line, so each
            // proxy appears once, in order.
            ok = ok && out_.insert(viaEnd_, ", ", 2) && out_.insert(viaEnd_ + 2, viastr_, strlen(viastr_));
        } else {
            ok = ok && out_.append("Via: ", 5) && out_.append(viastr_) && out_.append("\r\n", 2);
        }
    }
    return ok && out_.append("\r\n", 2);
}

// Transfer-Encoding wins over any length, and a bad length over a good one; a Content-Length of 0
// counts as no body.
BodyFraming HeaderRewriter::framing() const {
    if (transferEncoding_) return BodyFraming::transferEncoding;
    if (badLength_) return BodyFraming::invalidLength;
    if (haveLength_ && length_ > 0) return BodyFraming::length;
    return BodyFraming::none;
}
