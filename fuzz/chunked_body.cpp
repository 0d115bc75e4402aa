// The chunked body decoder against a plain reading of the grammar: a body
// is complete for the decoder exactly when it is for the reference, with
// the same bytes and the same end; and the pieces the input arrives in
// change nothing.
//
// Input: one byte for the piece size (1 to 64, or 0: all at once), then
// the framed body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "proxy/ChunkedBody.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "chunked body: %s\n", what);
        abort();
    }
}

const uint64_t kLimit = 1 << 20;

bool isTchar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && std::string("!#$%&'*+-.^_`|~").find(char(c)) != std::string::npos);
}
bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

// chunk-size [ chunk-ext ] as a whole line (without its CR LF).
bool sizeLine(const std::string& l, uint64_t* size) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < l.size() && isxdigit(static_cast<unsigned char>(l[i]))) {
        if (v > kLimit) return false;  // the decoder says too large
        v = v * 16 + uint64_t(strtoul(std::string(1, l[i]).c_str(), nullptr, 16));
        ++i;
    }
    if (i == 0 || v > kLimit) return false;
    *size = v;
    for (;;) {
        if (i == l.size()) return true;
        while (i < l.size() && blank(l[i])) ++i;
        if (i == l.size() || l[i] != ';') return false;
        ++i;
        while (i < l.size() && blank(l[i])) ++i;
        size_t n = i;
        while (i < l.size() && isTchar(l[i])) ++i;
        if (i == n) return false;
        size_t save = i;
        while (i < l.size() && blank(l[i])) ++i;
        if (i == l.size() || l[i] != '=') {
            i = save;  // no value; blanks go with the next ";"
            continue;
        }
        ++i;
        while (i < l.size() && blank(l[i])) ++i;
        if (i < l.size() && l[i] == '"') {
            ++i;
            for (;;) {
                if (i == l.size()) return false;
                unsigned char c = l[i];
                if (c == '"') { ++i; break; }
                if (c == '\\') {
                    if (i + 1 == l.size()) return false;
                    unsigned char q = l[i + 1];
                    if (!(q == '\t' || (q >= 0x20 && q != 0x7f))) return false;
                    i += 2;
                    continue;
                }
                if (!(c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5b) || (c >= 0x5d && c <= 0x7e) ||
                      c >= 0x80))
                    return false;
                ++i;
            }
        } else {
            size_t t = i;
            while (i < l.size() && isTchar(l[i])) ++i;
            if (i == t) return false;
        }
    }
}

bool trailerLine(const std::string& l) {
    size_t i = 0;
    while (i < l.size() && isTchar(l[i])) ++i;
    if (i == 0 || i == l.size() || l[i] != ':') return false;
    for (++i; i < l.size(); ++i) {
        unsigned char c = l[i];
        if (!(c == '\t' || (c >= 0x20 && c != 0x7f))) return false;
    }
    return true;
}

// The next line (without CR LF) from `at`; false when there is no CR LF,
// or a CR or LF inside the line.
bool nextLine(const std::string& in, size_t at, std::string* line) {
    size_t e = in.find("\r\n", at);
    if (e == std::string::npos) return false;
    *line = in.substr(at, e - at);
    return line->find_first_of("\r\n") == std::string::npos;
}

// Complete and valid: the body and the bytes it took.
bool reference(const std::string& in, std::string* body, size_t* used) {
    size_t at = 0;
    for (;;) {
        std::string l;
        uint64_t size;
        if (!nextLine(in, at, &l) || l.size() + 2 > ChunkedDecoder::kMaxSizeLine || !sizeLine(l, &size)) return false;
        at += l.size() + 2;
        if (body->size() + size > kLimit) return false;
        if (size == 0) break;
        if (in.size() - at < size + 2 || in.compare(at + size, 2, "\r\n") != 0) return false;
        body->append(in, at, size);
        at += size + 2;
    }
    size_t trailers = 0;
    for (;;) {
        std::string l;
        if (!nextLine(in, at, &l)) return false;
        at += l.size() + 2;
        trailers += l.size() + 2;
        if (trailers > ChunkedDecoder::kMaxTrailers) return false;
        if (l.empty()) break;
        if (!trailerLine(l)) return false;
    }
    *used = at;
    return true;
}

bool append(void* ctx, const char* b, size_t n) {
    static_cast<std::string*>(ctx)->append(b, n);
    return true;
}

struct Run {
    ChunkedDecoder::State state;
    std::string body;
    size_t used;
};

Run decode(const std::string& in, size_t piece) {
    ChunkedDecoder d(kLimit);
    Run r{ChunkedDecoder::State::more, "", 0};
    const ChunkedDecoder::Sink sink = {append, &r.body};
    for (size_t at = 0; at < in.size() && d.state() == ChunkedDecoder::State::more; at += piece) {
        size_t n = in.size() - at < piece ? in.size() - at : piece;
        size_t took = d.feed(in.data() + at, n, sink);
        check(took <= n, "took more than it was given");
        check(took == n || d.state() != ChunkedDecoder::State::more, "left bytes while wanting more");
        r.used += took;
    }
    r.state = d.state();
    check(d.bodyLength() == r.body.size(), "body length differs from the bytes handed on");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300000) return 0;
    size_t piece = data[0] % 65;
    std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    Run whole = decode(in, in.size() ? in.size() : 1);
    if (piece) {
        Run pieces = decode(in, piece);
        check(pieces.state == whole.state, "pieces change the outcome");
        if (whole.state == ChunkedDecoder::State::done)
            check(pieces.body == whole.body && pieces.used == whole.used, "pieces change the body");
    }
    std::string body;
    size_t used = 0;
    bool complete = reference(in, &body, &used);
    check(complete == (whole.state == ChunkedDecoder::State::done),
          complete ? "a valid body was not taken" : "an invalid or unfinished body was taken");
    if (complete) {
        check(whole.body == body, "body differs from the reference");
        check(whole.used == used, "body ends elsewhere than the reference's");
    }
    return 0;
}
