#include "proxy/SocketFn.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "filters/BlockDecision.h"
#include "net/SocketLine.h"
#include "net/sock.h"
#include "platform/Threads.h"
#include "proxy/BlockedAnswer.h"
#include "proxy/BrowserFacts.h"
#include "proxy/ByteBuffer.h"
#include "proxy/ChunkedUpload.h"
#include "proxy/Events.h"
#include "proxy/HeadDeadline.h"
#include "proxy/HeaderRewrite.h"
#include "proxy/HeldBody.h"
#include "proxy/HttpError.h"
#include "proxy/Listener.h"
#include "proxy/LocalAnswers.h"
#include "proxy/Relay.h"
#include "proxy/RequestLine.h"
#include "proxy/Upstream.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {

// One buffer per connection: the rewritten head, then the body and relay
// chunks. It lives on the heap (worker stacks are small). It starts at the
// size of a usual request head and grows when a larger head, a body, a
// file or a relay needs more, up to the header block bound.
const size_t kWorkStart = 2048;
const size_t kHeadLimit = 2 * SocketLine::kMaxLine + kMaxHeaderBlock + 4096;
// Bytes moved per read and write: request bodies, files and responses, and
// each direction of a tunnel. Loopback measurements (100 MB, chunks moved
// inside the system): with 8 KiB chunks a download reaches about 56% and a
// tunnel about 40% of the rate straight from the server, with these about
// the full rate and 85%.
const size_t kRelayChunk = 64 * 1024;
const size_t kTunnelChunk = 32 * 1024;

const char kLoopsBack[] = "Request would loop back to Hushnet";
const char kIncomplete[] = "Request incomplete";

void fail(Socket& s1, const char* msg) { HttpError(s1, msg, false, 0); }

// A head that ended before its empty line: the browser is told if it still
// reads. One that shut only its sending side does (reading its end of
// stream closed the socket, so sending resumes for the page); one that has
// gone altogether never sees it.
void failUnfinished(Socket& s1) {
    s1.resumeSending();
    fail(s1, kIncomplete);
}

// Reads the browser's header lines up to the empty line that ends the
// block, handing each to `take`, which returns the error page's message
// for a line it refuses (null: taken). False, with the page sent, when a
// line is refused, a line or the block passes its bound, or the stream
// ends (or the head's time runs out) before the empty line: a head that
// never finished goes nowhere.
template <typename Take>
bool readHeaderBlock(Socket& s1, SocketLine& line, Take take) {
    uint32_t block = 0;
    for (;;) {
        int got = line.getline();
        if (line.tooLong()) {
            fail(s1, "Request too long");
            return false;
        }
        if (!got) {
            failUnfinished(s1);
            return false;
        }
        unsigned len = line.linelen();
        if (len == 0) return true;
        block += len + 2;
        if (block > kMaxHeaderBlock) {
            fail(s1, "Request too long");
            return false;
        }
        if (const char* refused = take(line.linebuf(), len)) {
            fail(s1, refused);
            return false;
        }
    }
}

// Reads the header block into `head` and answers the browser for a head
// that cannot go on: a refused line (a bare CR ending one among them), no
// room, Host lines naming two hosts, or a body framing a server could read
// differently. A chunked body is taken only where `chunkedAccepted` (an
// HTTP/1.1 request that is read here and sent on with a length).
bool readCheckedHead(Socket& s1, SocketLine& line, HeaderRewriter& head, bool chunkedAccepted) {
    auto take = [&](const char* text, unsigned len) -> const char* {
        if (line.bareCR()) return "Invalid header line";
        if (!head.addLine(text, len)) return "Request too long";
        return head.invalidLine() ? "Invalid header line" : nullptr;
    };
    if (!readHeaderBlock(s1, line, take)) return false;
    if (line.bareCR()) {  // the empty line itself
        fail(s1, "Invalid header line");
        return false;
    }
    if (!head.finish()) {
        fail(s1, "Request too long");
        return false;
    }
    if (head.conflictingHost()) {
        fail(s1, "Conflicting Host headers");
        return false;
    }
    switch (head.framing()) {
    case BodyFraming::invalidLength:
        fail(s1, "Invalid Content-Length");
        return false;
    case BodyFraming::chunked:
        if (chunkedAccepted) return true;
        fail(s1, "Unsupported Transfer-Encoding");
        return false;
    case BodyFraming::transferEncoding:
        // Only the chunked framing alone is read here; any other coding,
        // or one beside a length, a server could read differently.
        fail(s1, "Unsupported Transfer-Encoding");
        return false;
    default:
        return true;
    }
}

// Checks the version token and reports a bad one to the browser.
bool versionAccepted(Socket& s1, const RequestTokens& t, uint32_t* hi, uint32_t* lo) {
    switch (checkHttpVersion(t.http, hi, lo)) {
    case VersionCheck::invalid:
        fail(s1, "Invalid HTTP version");
        return false;
    case VersionCheck::unknown:
        fail(s1, "Unknown HTTP version");
        return false;
    default:
        return true;
    }
}

// Every write goes out at once: a relayed chunk must not wait for the
// acknowledgement of the one before it (which the other side may delay).
void noDelay(Socket& s) { s.setNoDelay(); }

// Opens the server connection, answering the browser when that fails.
// `writesFollow`: more than the head goes to the server (a tunnel, a body),
// so every write goes out at once. A head alone is one write, which the
// system never holds back, so it needs no option set (one call saved).
bool openServer(Socket& s1, Socket& s2, const AddressList& addresses,
                const SettingsSnapshot& settings, bool writesFollow) {
    int err = 0;
    switch (connectServer(s1, s2, addresses, settings.autoRetry != 0, &err)) {
    case ConnectOutcome::connected:
        if (writesFollow) noDelay(s2);
        return true;
    case ConnectOutcome::browserGone:
        return false;  // nobody is left to read a page
    default:
        HttpError(s1, "Hushnet could not connect to host", true, unsigned(err));
        return false;
    }
}

// Whether the rules block the host of a CONNECT line, as the direct route
// decides it; a blocked one is reported for the history.
bool connectBlocked(const std::string& authority, const std::string& host,
                    const BrowserFacts& facts, const SettingsSnapshot& settings) {
    if (!settings.enabled || host.empty()) return false;
    BlockVerdict verdict = decideBlock(blockRequestOf(host.c_str(), "", true, facts));
    if (verdict) reportBlocked(authority.c_str(), verdict);
    return bool(verdict);
}

// CONNECT through the tunnel host or the upstream proxy: the head and
// everything after it go on as the browser sent them, and whoever is there
// answers.
void forwardConnect(Socket& s1, SocketLine& line, ByteBuffer& work,
                    const SettingsSnapshot& settings) {
    // The line goes on unchanged: copied before it is cut into tokens, once.
    // What the block decision needs of it is kept, since reading the header
    // lines reuses the line buffer.
    work.clear();
    if (!work.append(line.linebuf(), line.linelen()) || !work.append("\r\n", 2)) {
        fail(s1, "Request too long");
        return;
    }
    RequestTokens t;
    tokeniseRequestLine(line.linebuf(), t);
    const bool hasVersion = t.http != nullptr;
    std::string authority, hostName;
    if (t.url && t.url[0]) {
        authority = t.url;
        char* host;
        unsigned short port;
        std::string spareHost;
        if (splitAuthority(t.url, &host, &port, spareHost)) hostName = host;
    }
    // The header lines first pass the same checks as any request's, so
    // whoever is there reads the same header lines as this proxy (folds
    // arrive joined, a repeated length once); a request line without a
    // version has none.
    HeaderRewriter head(work);
    if (hasVersion && !readCheckedHead(s1, line, head, false)) return;
    // The tunnel host and the upstream proxy would let a blocked host through.
    if (connectBlocked(authority, hostName, head.browserFacts(), settings)) {
        fail(s1, "Blocked by filter");
        return;
    }

    const bool tunnel = settings.usetun != 0;
    unsigned short port = tunnel ? settings.tunport : settings.proxport;
    AddressList addresses;
    if (!resolveServer(tunnel ? settings.tunname : settings.proxname, port, &addresses)) {
        // Connecting to the "no address" value would only report a
        // misleading connect error; the lookup's own code explains it.
        if (tunnel)
            HttpError(s1, "Hushnet could not connect to host", true, 0);
        else
            fail(s1, "Unknown proxy host");
        return;
    }
    if (isOwnAddress(addresses)) {
        fail(s1, kLoopsBack);
        return;
    }
    Socket s2;
    if (!openServer(s1, s2, addresses, settings, true)) return;
    s2.send(work.data(), int(work.size()));
    relayTunnel(s1, s2, line, work, kTunnelChunk);
}

// CONNECT without tunnel host or upstream proxy: this proxy is the last
// one, so it opens the connection itself and says so.
void directConnect(Socket& s1, SocketLine& line, ByteBuffer& work,
                   const SettingsSnapshot& settings) {
    RequestTokens t;
    tokeniseRequestLine(line.linebuf(), t);
    if (!t.url || !t.url[0]) {
        fail(s1, "Invalid request (no path)");
        return;
    }
    uint32_t hi, lo;
    if (!versionAccepted(s1, t, &hi, &lo)) return;
    // The history line waits for the block decision, which marks it.
    const std::string authority(t.url);
    char* host;
    unsigned short port;
    std::string spareHost;  // an IPv6 host whose one form is longer than written
    if (!splitAuthority(t.url, &host, &port, spareHost)) {
        NewText(authority.c_str());
        fail(s1, "Invalid port");
        return;
    }
    // The browser's header lines are meant for this proxy; none goes on.
    // Reading them reuses the line buffer that `host` points into.
    const std::string hostName(host);
    BrowserFacts facts;
    auto note = [&facts](const char* text, unsigned len) -> const char* {
        facts.note(text, len);
        return nullptr;
    };
    if (hi != 0 && !readHeaderBlock(s1, line, note)) {
        NewText(authority.c_str());
        return;
    }
    // A tunnel cannot carry the transparent image: a blocked host is told so.
    if (settings.enabled) {
        BlockVerdict verdict = decideBlock(blockRequestOf(hostName.c_str(), "", true, facts));
        if (verdict) {
            reportBlocked(authority.c_str(), verdict);
            fail(s1, "Blocked by filter");
            return;
        }
    }
    NewText(authority.c_str());
    AddressList addresses;
    if (!resolveServer(hostName.c_str(), port, &addresses)) {
        HttpError(s1, "Unknown host", true, 0);
        return;
    }
    Socket s2;
    if (!openServer(s1, s2, addresses, settings, true)) return;
    s1.send("HTTP/1.0 200 Connection established\r\n\r\n");
    relayTunnel(s1, s2, line, work, kTunnelChunk);
}

void serveConnect(Socket& s1, SocketLine& line, ByteBuffer& work,
                  const SettingsSnapshot& settings) {
    if (!settings.usetun && !settings.useprox) {
        directConnect(s1, line, work, settings);
        return;
    }
    forwardConnect(s1, line, work, settings);
}

// The upstream part of an ordinary request: rewrite the head, connect,
// send it with its body, relay the answer.
// `address` is the whole URL for the history, which waits for the block
// decision.
void forwardRequest(Socket& s1, SocketLine& line, ByteBuffer& work, const char* method,
                    const UrlParts& u, uint32_t httphi, uint32_t httplo,
                    const SettingsSnapshot& settings, const char* address) {
    bool up = settings.useprox != 0;
    if (up && (equalsNoCase(u.host, "127.0.0.1") || equalsNoCase(u.host, "[::1]"))) up = false;

    // The whole head is read and checked before any server hears of the
    // request, so a malformed one sends nothing upstream, and the block
    // decision sees the browser's own header lines. The tokens point into
    // the line reader's buffer, which reading the header lines reuses:
    // everything that needs them comes first, or keeps a copy.
    work.clear();
    ForwardLine requestLine = {method, up, u.scheme, u.schemeLen, u.host, u.port, u.path, httphi == 0};
    if (!appendRequestLine(work, requestLine)) {
        NewText(address);
        fail(s1, "Request too long");
        return;
    }
    const std::string host(u.host), path(u.path);
    const unsigned short serverPort = u.port;

    char viastr[256];
    const unsigned short serving = listeningPort();
    makeViaText(viastr, settings.viaType, settings.viaText, myname,
                serving ? serving : settings.myPort);
    HeaderRules rules = {settings.anonUserAgent != 0, settings.anonUA != 0,
                         settings.anonReferer != 0, settings.anonFrom != 0};
    HeaderRewriter rewriter(work, rules, settings.viaType, viastr, settings.nocache != 0);
    rewriter.setTargetHost(u.host, u.port);
    const bool http11 = httphi == 1 && httplo >= 1;
    if (httphi != 0) {
        if (!readCheckedHead(s1, line, rewriter, http11)) {
            NewText(address);
            return;
        }
    } else if (!rewriter.finish()) {
        NewText(address);
        fail(s1, "Request too long");
        return;
    }
    // A page load gets the page that says so, everything else the image.
    if (settings.enabled) {
        const BlockRequest request =
            blockRequestOf(host.c_str(), path.c_str(), false, rewriter.browserFacts());
        BlockVerdict verdict = decideBlock(request);
        if (verdict) {
            reportBlocked(address, verdict);
            sendBlockedAnswer(s1, address, request, verdict);
            return;
        }
    }
    NewText(address);
    if (isImagePath(path.c_str())) plat::setCurrentThreadPriority(plat::kPriorityNormal);
    HeldBody held;
    if (rewriter.framing() == BodyFraming::chunked) {
        if (const char* refused = receiveChunkedBody(s1, line, rewriter, held)) {
            fail(s1, refused);
            return;
        }
    }

    unsigned short port = up ? settings.proxport : serverPort;
    AddressList addresses;
    if (!resolveServer(up ? settings.proxname : host.c_str(), port, &addresses)) {
        if (up)
            fail(s1, "Unknown proxy host");
        else
            HttpError(s1, "Unknown host", true, 0);
        return;
    }
    if (isOwnAddress(addresses)) {
        if (up) {
            fail(s1, kLoopsBack);
            return;
        }
        // A request for this proxy's own address is a help request: it is
        // never sent to ourselves (a URL that nests our address would turn
        // one request into thousands of connections).
        char helpUrl[kPathBuffer];
        if (path.size() + 2 > sizeof helpUrl)
            snprintf(helpUrl, sizeof helpUrl, "/Hushnet.html");
        else
            snprintf(helpUrl, sizeof helpUrl, "/%s", path.c_str());
        if (char* chunk = work.room(kRelayChunk)) serveHelp(s1, helpUrl, chunk, kRelayChunk);
        return;
    }

    Socket s2;
    if (!openServer(s1, s2, addresses, settings, rewriter.framing() != BodyFraming::none)) return;
    s2.send(work.data(), int(work.size()));
    // The head has gone: the buffer now carries body and response chunks.
    char* chunk = work.room(kRelayChunk);
    if (!chunk) return;  // out of memory: the connection just closes
    if (rewriter.framing() == BodyFraming::length &&
        !forwardBody(s1, s2, line, rewriter.contentLength(), chunk, kRelayChunk)) {
        fail(s1, "Aborted");
        return;
    }
    // A server that fails to take it shows in the relay, as for any body.
    if (rewriter.framing() == BodyFraming::chunked) held.sendTo(s2, chunk, kRelayChunk);
    s1.inputComplete();
    relayResponse(s1, s2, chunk, kRelayChunk);
}

void serveRequest(Socket& s1, SocketLine& line, ByteBuffer& work,
                  const SettingsSnapshot& settings) {
    RequestTokens t;
    tokeniseRequestLine(line.linebuf(), t);
    if (!t.url) {
        fail(s1, "Invalid request (no path)");
        return;
    }
    uint32_t httphi, httplo;
    if (!versionAccepted(s1, t, &httphi, &httplo)) return;

    char* url = t.url;
    normaliseUrl(url);
    if (url[0] == '/') {
        if (char* chunk = work.room(kRelayChunk)) serveHelp(s1, url, chunk, kRelayChunk);
        return;
    }
    if (settings.gopherImages || settings.useLocal) {
        char* chunk = work.room(kRelayChunk);
        if (!chunk) return;
        if (serveLocalFile(s1, url, settings, chunk, kRelayChunk)) return;
    }
    if (!settings.useprox && !startsWithNoCase(url, "http://")) {
        fail(s1, "Only \"http://\" proxy requests supported");
        return;
    }
    // Splitting cuts the URL; the history and the block page show it whole.
    const std::string address(url);
    UrlParts u;
    std::string spare;      // a URL with its query right after the host, slash put in
    std::string spareHost;  // an IPv6 host whose one form is longer than written
    if (!splitUrl(url, u, spare, spareHost)) {
        NewText(address.c_str());
        fail(s1, "Invalid port");
        return;
    }
    forwardRequest(s1, line, work, t.method, u, httphi, httplo, settings, address.c_str());
}

}  // namespace

const int kBrowserLingerSeconds = 10;

void setBrowserOptions(Socket& s) {
    if (!plat::lingerSetAtClose()) s.setLinger(kBrowserLingerSeconds);
    noDelay(s);
}

void closeBrowser(Socket& s) {
    if (s.handle() != INVALID_SOCKET) plat::lingerWhileQueued(s.handle(), kBrowserLingerSeconds);
    s.disconnect();
}

std::unique_ptr<ByteBuffer> newWorkBuffer() {
    std::unique_ptr<ByteBuffer> work(new (std::nothrow) ByteBuffer(kWorkStart, kHeadLimit));
    if (work && !work->ok()) work.reset();
    return work;
}

void SocketFn(Socket& s1) {
    std::unique_ptr<ByteBuffer> work = newWorkBuffer();
    if (!work) return;  // out of memory: the connection just closes
    SocketFn(s1, *work);
}

void SocketFn(Socket& s1, ByteBuffer& work) {
    // The settings of this whole connection, taken once: what is published
    // from now on applies to the next connection. Taken before the count
    // goes up, so a counted connection already holds its settings.
    const std::shared_ptr<const SettingsSnapshot> settings = currentSettings();
    ConnectCount counter;
    if (!plat::acceptedKeepOptions()) setBrowserOptions(s1);
    // What a previous connection left: no bytes, and no more memory than
    // the relay chunks (a rare huge request head is not kept).
    work.shrink(2 * kTunnelChunk > kRelayChunk ? 2 * kTunnelChunk : kRelayChunk, kWorkStart);
    HeadDeadline deadline(s1, headTimeLimitMs());
    SocketLine line(deadline.source());
    if (!line.getline()) {
        if (line.tooLong())
            fail(s1, "Request too long");
        else if (deadline.received() && (deadline.expired() || s1.peerEnded()))
            failUnfinished(s1);  // a request line begun, then time or stream ran out
        else if (!deadline.expired())
            fail(s1, "No request given");
        // A connection that sent nothing in all that time is just closed.
        return;
    }
    // A request line cut at a bare CR would lose its version (and with it
    // every header line): it is refused, not read as HTTP/0.9.
    if (line.bareCR()) {
        fail(s1, "Invalid request line");
        return;
    }
    if (isConnectLine(line.linebuf(), line.linelen()))
        serveConnect(s1, line, work, *settings);
    else
        serveRequest(s1, line, work, *settings);
}
