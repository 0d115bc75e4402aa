// Request intake over an arbitrary request line: tokens, version rules,
// URL normalisation, the host/port/path split, the CONNECT authority, the
// rebuilt request line, and the local file names a URL may ask for. The
// pure functions the connection worker uses, in the order it uses them.
//
// The line is given as the line reader gives it: no CR or LF inside, a CR
// right after it, and nothing beyond (so any scan past the line trips the
// address sanitizer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "proxy/ByteBuffer.h"
#include "proxy/HeaderRewrite.h"
#include "proxy/LocalAnswers.h"
#include "proxy/RequestLine.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "request line: %s\n", what);
        abort();
    }
}

struct Line {
    std::vector<char> bytes;
    bool inside(const char* p) const { return p >= bytes.data() && p < bytes.data() + bytes.size(); }
};

bool hasTraversal(const std::string& rest) {
    if (rest.find("..") != std::string::npos || rest.find(':') != std::string::npos) return true;
    for (size_t i = 0; i + 1 < rest.size(); ++i) {
        bool a = rest[i] == '/' || rest[i] == '\\', b = rest[i + 1] == '/' || rest[i + 1] == '\\';
        if (a && b) return true;
    }
    return false;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The file names a URL can reach stay inside their folders.
void checkLocalNames(const char* url) {
    static const std::string kProgram = "/opt/hushnet/";
    static const std::string kLocal = "/srv/copies";
    char name[kPathBuffer];
    if (url[0] == '/') {
        composeHelpName(kProgram.c_str(), url, name);
        std::string n = name;
        check(n.size() < kPathBuffer, "help name too long");
        check(startsWith(n, kProgram + "help/"), "help name outside the help folder");
        check(!hasTraversal(n.substr(kProgram.size())), "help name can leave the help folder");
    }
    if (composeGopherName(kProgram.c_str(), url, name)) {
        std::string n = name;
        // The segment keeps the letter case it came with.
        const std::string head = kProgram + "images/internal-gopher-";
        std::string lowered = n;
        for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        check(startsWith(n, kProgram + "images/") && startsWith(lowered, head) && n.size() >= head.size() + 4 &&
                  n.compare(n.size() - 4, 4, ".gif") == 0,
              "gopher image name malformed");
        std::string kind = n.substr(head.size(), n.size() - head.size() - 4);
        check(kind.find_first_of("/\\:.") == std::string::npos, "gopher image name can leave the images folder");
    }
    const char* part = nullptr;
    if (composeLocalName(kLocal.c_str(), url, name, &part)) {
        std::string n = name;
        check(startsWith(n, kLocal + "/"), "local copy outside the local folder");
        check(part == name + kLocal.size(), "local copy part misplaced");
        std::string rest = n.substr(kLocal.size());
        size_t lead = rest.find_first_not_of('/');
        std::string file = lead == std::string::npos ? "" : rest.substr(lead);
        check(file.find_first_of("/\\:") == std::string::npos && file.find("..") == std::string::npos,
              "local copy can leave the local folder");
    }
}

// The line sent upstream is one line: no CR or LF before its terminator.
void checkForwardLine(const char* method, const UrlParts& u, bool viaProxy, bool http09) {
    ByteBuffer out(256, 16 * 1024);
    ForwardLine fl = {method, viaProxy, u.scheme, u.schemeLen, u.host, u.port, u.path, http09};
    if (!appendRequestLine(out, fl)) return;
    std::string text(out.data(), out.size());
    check(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0, "request line unterminated");
    check(text.find_first_of("\r\n") == text.size() - 2, "request line breaks early");
    if (!http09) check(text.compare(text.size() - 11, 11, " HTTP/1.0\r\n") == 0, "version not 1.0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t len = 0;
    while (len < size && data[len] != '\r' && data[len] != '\n') ++len;
    if (len > 70000) return 0;
    Line line;
    line.bytes.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + len);
    line.bytes.push_back('\r');
    char* buf = line.bytes.data();

    bool connect = isConnectLine(buf, unsigned(len));
    RequestTokens t;
    tokeniseRequestLine(buf, t);
    check(t.method == buf, "method not at the start");
    if (!t.url) return 0;
    check(line.inside(t.url) && (!t.http || line.inside(t.http)), "token outside the line");

    uint32_t hi = 0, lo = 0;
    VersionCheck v = checkHttpVersion(t.http, &hi, &lo);
    if (v == VersionCheck::accepted) check(hi == 1 || (hi == 0 && lo == 9), "accepted a version not 1.x or 0.9");
    if (!t.http) check(v == VersionCheck::accepted && hi == 0 && lo == 9, "no version is not 0.9");
    if (v != VersionCheck::accepted) return 0;

    if (connect) {
        char* host;
        unsigned short port;
        std::string spareHost;
        if (splitAuthority(t.url, &host, &port, spareHost)) {
            check(port != 0, "CONNECT port 0 accepted");
            check(line.inside(host) || host == spareHost.data(), "CONNECT host outside the line");
        }
        return 0;
    }

    char* url = t.url;
    normaliseUrl(url);
    check(line.inside(url), "normalised URL outside the line");
    checkLocalNames(url);
    if (url[0] == '/') return 0;  // a help page

    UrlParts u;
    std::string spare, spareHost;
    if (!splitUrl(url, u, spare, spareHost)) return 0;
    // Parts are in the line, or all in the copy with the path's slash put
    // in; the host may be its longer IPv6 form instead.
    auto inSpare = [&](const char* p) { return p >= spare.data() && p <= spare.data() + spare.size(); };
    bool hostOwn = !spareHost.empty() && u.host == spareHost.data();
    bool inLine = (line.inside(u.host) || hostOwn) && line.inside(u.path) && u.scheme == url;
    bool inCopy = !spare.empty() && (inSpare(u.host) || hostOwn) && inSpare(u.path) && u.scheme == spare.data();
    check(inLine || inCopy, "URL part outside the line");
    check(hostOwn || u.host + strlen(u.host) <= u.path || u.path[0] == 0, "host runs into the path");
    isImagePath(u.path);
    checkForwardLine(t.method, u, false, hi == 0);
    checkForwardLine(t.method, u, true, hi == 0);
    return 0;
}
