// Header rewriting and body framing over an arbitrary header block: what
// goes to the server must be a well-formed head without the dropped
// headers, with no control byte in a value, one Host at most (the URL's,
// when one is given), and when a body is forwarded, the server must read
// the same body length from that head as the proxy forwards (no request
// smuggling).
//
// Input: one options byte, then the block; it is cut into lines as the
// line reader cuts it (CR LF, CR or LF), up to the empty line that ends it.
// Options bit 7: the request URL names a host (which Host must name).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proxy/ByteBuffer.h"
#include "proxy/HeaderRewrite.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "header rewrite: %s\n", what);
        abort();
    }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The header name as a lenient server reads it: up to the colon, blanks
// before the colon ignored, any letter case.
std::string nameOf(const std::string& line) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return "";
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    std::string n;
    for (size_t i = 0; i < end; ++i) n += lower(line[i]);
    return n;
}

std::string valueOf(const std::string& line) {
    size_t b = line.find(':') + 1, e = line.size();
    while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    return line.substr(b, e - b);
}

bool isTchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A field name of token characters directly followed by the colon.
bool wellFormedName(const std::string& line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!isTchar(line[i])) return false;
    return true;
}

bool folded(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// After the colon (all of a folded line): no control byte but the tab.
bool cleanValue(const std::string& line) {
    size_t from = folded(line) ? 0 : line.find(':');
    if (from == std::string::npos) return true;
    for (size_t i = from; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}


std::vector<std::string> cutLines(const char* p, size_t n) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < n) {
        size_t e = i;
        while (e < n && p[e] != '\r' && p[e] != '\n') ++e;
        if (e == i) break;  // the empty line ends the block
        lines.emplace_back(p + i, e - i);
        if (e < n && p[e] == '\r' && e + 1 < n && p[e + 1] == '\n') ++e;
        i = e + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300000) return 0;
    uint8_t opt = data[0];
    HeaderRules rules = {bool(opt & 1), bool(opt & 2), bool(opt & 4), bool(opt & 8)};
    ViaType via = ViaType((opt >> 4) % 3);
    bool nocache = opt & 0x40;
    std::vector<std::string> in = cutLines(reinterpret_cast<const char*>(data) + 1, size - 1);

    char viastr[256];
    makeViaText(viastr, via, "1.1 upstream.example", "myhost", 8080);
    check(strlen(viastr) < 256, "Via text too long");

    ByteBuffer out(1024, 2 * 64 * 1024 + kMaxHeaderBlock + 4096);
    ForwardLine fl = {"GET", false, "http://", 7, "h", 80, "p", false};
    check(appendRequestLine(out, fl), "request line does not fit");
    const size_t headStart = out.size();

    HeaderRewriter rewriter(out, rules, via, viastr, nocache);
    const bool target = opt & 0x80;
    if (target) rewriter.setTargetHost("url.example", 8080);
    uint32_t block = 0;
    std::vector<std::string> hostValues;  // as the browser wrote them
    bool refusable = false;  // a line no server may read as this proxy does
    for (size_t k = 0; k < in.size(); ++k) {
        const std::string& line = in[k];
        block += uint32_t(line.size()) + 2;
        if (block > kMaxHeaderBlock) return 0;  // answered "Request too long"
        if (!rewriter.addLine(line.data(), unsigned(line.size()))) return 0;
        bool bad = (folded(line) ? k == 0 : !wellFormedName(line)) || !cleanValue(line);
        if (!bad && !folded(line) && nameOf(line) == "host") hostValues.push_back(line);
        if (bad) refusable = true;
        check(rewriter.invalidLine() == refusable, bad ? "invalid header line accepted" : "valid header line refused");
        if (rewriter.invalidLine()) return 0;  // "Invalid header line": nothing is sent
    }
    if (!rewriter.finish()) return 0;
    // Host lines whose values differ are refused; folds may still join
    // a Host line, so its whole value is taken from the head below.
    if (rewriter.conflictingHost()) {
        check(hostValues.size() > 1, "one Host line taken for a conflict");
        return 0;
    }

    std::string head(out.data() + headStart, out.size() - headStart);
    check(head.size() >= 2 && head.compare(head.size() - 2, 2, "\r\n") == 0, "head not terminated");
    // Lines as the server cuts them: every one ends in CR LF, and the only
    // empty line is the last.
    std::vector<std::string> sent;
    size_t i = 0;
    for (;;) {
        size_t e = head.find("\r\n", i);
        check(e != std::string::npos, "line without CR LF");
        std::string l = head.substr(i, e - i);
        check(l.find_first_of("\r\n") == std::string::npos, "bare CR or LF inside a line");
        i = e + 2;
        if (l.empty()) {
            check(i == head.size(), "empty line before the end of the head");
            break;
        }
        sent.push_back(l);
    }

    bool sawLength = false, sawTe = false;
    unsigned hosts = 0;
    std::vector<std::string> lengths;
    for (const std::string& l : sent) {
        // Folds arrive joined, and every name is one a server reads alike.
        check(!folded(l), "folded line forwarded");
        check(wellFormedName(l), "malformed field name forwarded");
        std::string n = nameOf(l);
        check(n != "connection" && n != "proxy-connection", "connection header forwarded");
        check(!(rules.anonUserAgent && n == "user-agent"), "User-Agent forwarded");
        check(!(rules.anonReferer && n == "referer"), "Referer forwarded");
        check(!(rules.anonFrom && n == "from"), "From forwarded");
        if (rules.anonUA) {
            std::string low;
            for (size_t k = 0; k < 3 && k < l.size(); ++k) low += lower(l[k]);
            check(low != "ua-", "UA- header forwarded");
        }
        if (n == "content-length") {
            sawLength = true;
            lengths.push_back(valueOf(l));
        }
        if (n == "transfer-encoding") sawTe = true;
        check(cleanValue(l), "control byte in a forwarded value");
        if (n == "host") {
            ++hosts;
            if (target) check(valueOf(l) == "url.example:8080", "Host is not the URL's");
        }
    }
    check(hosts <= 1, "more than one Host line forwarded");
    check(hosts == (hostValues.empty() ? 0u : 1u), "Host line lost or made up");


    BodyFraming framing = rewriter.framing();
    if (sawTe) check(framing == BodyFraming::transferEncoding, "Transfer-Encoding forwarded with a body length");
    if (framing == BodyFraming::chunked) {
        // Read whole here; the length comes later: nothing frames it yet.
        check(!sawTe && lengths.empty(), "a chunked body's head carries a framing");
        check(rewriter.declareLength(12345), "length line does not fit");
        const std::string last = "\r\nContent-Length: 12345\r\n\r\n";
        std::string declared(out.data(), out.size());  // the request line before it ends in CR LF
        check(declared.size() >= last.size() && declared.compare(declared.size() - last.size(), last.size(), last) == 0,
              "declared length is not the head's last line");
    }
    if (framing == BodyFraming::length || framing == BodyFraming::none) {
        // Every length the server can see is the one the proxy forwards.
        for (const std::string& v : lengths) {
            check(!v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos,
                  "malformed Content-Length accepted");
            check(strtoull(v.c_str(), nullptr, 10) == (framing == BodyFraming::length ? rewriter.contentLength() : 0),
                  "Content-Length differs from the forwarded body");
        }
        if (framing == BodyFraming::length) check(sawLength && rewriter.contentLength() > 0, "body without length");
        check(lengths.size() <= 1, "more than one Content-Length line forwarded");
    }
    if (via != noVia) check(head.find(viastr) != std::string::npos, "Via entry missing");
    return 0;
}
