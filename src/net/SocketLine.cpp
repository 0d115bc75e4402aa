#include "net/SocketLine.h"

#include <cstring>
#include <new>

#include "net/sock.h"

namespace {
const uint32_t kInitial = 8192;

bool isEol(char c) { return c == '\r' || c == '\n'; }

int readSocket(void* ctx, char* buf, int len) { return static_cast<Socket*>(ctx)->recvRaw(buf, len); }
void dropSocket(void* ctx) { static_cast<Socket*>(ctx)->disconnect(); }
}  // namespace

SocketLine::SocketLine(Socket& s) : SocketLine(LineSource{readSocket, dropSocket, &s}) {}

SocketLine::SocketLine(const LineSource& source)
    : src(source), buf(nullptr), bufpos(nullptr), bufend(nullptr), buflen(0), waiting(0), eof(0),
      tooLong_(false), bareCR_(false) {}

SocketLine::~SocketLine() { delete[] buf; }

void SocketLine::release() {
    delete[] buf;
    buf = bufpos = bufend = nullptr;
    waiting = 0;
}

void SocketLine::eat(unsigned n) {
    if (n > waiting) n = waiting;
    bufpos += n;
    waiting -= n;
}

// Doubles the buffer, keeping the scan position at the same offset.
bool SocketLine::grow() {
    char* bigger = new (std::nothrow) char[buflen * 2];
    if (!bigger) return false;
    memcpy(bigger, buf, buflen);
    // bufend is not carried over: getline() sets it only as it returns, after any growth.
    bufpos = bigger + (bufpos - buf);
    delete[] buf;
    buf = bigger;
    buflen *= 2;
    return true;
}

int SocketLine::getline() {
    tooLong_ = false;
    bareCR_ = false;
    if (eof) {
        release();
        return 0;
    }
    if (!buf) {
        buf = new (std::nothrow) char[kInitial];
        if (!buf) goto outOfMemory;
        buflen = kInitial;
        bufpos = buf;
        waiting = 0;
    }
    if (bufpos != buf) {
        uint32_t size = buflen;
        while (size > kInitial && waiting * 2 < size) size /= 2;
        if (size != buflen) {
            char* smaller = new (std::nothrow) char[size];
            if (!smaller) goto outOfMemory;
            memcpy(smaller, bufpos, waiting);
            delete[] buf;
            buf = smaller;
            buflen = size;
        } else {
            memmove(buf, bufpos, waiting);
        }
        bufpos = buf;
    }

    for (;;) {
        bool needMore = waiting == 0 || (waiting == 1 && bufpos[0] == '\r') ||
                        (waiting == 2 && bufpos[0] == '\r' && bufpos[1] == '\r');
        if (needMore) {
            uint32_t used = uint32_t(bufpos - buf) + waiting;
            if (used == buflen) {
                // A line that never ends must not take all memory.
                if (buflen >= kMaxLine + kInitial) {
                    bufend = buf + kMaxLine;
                    *bufend = '\r';
                    eof = 1;
                    tooLong_ = true;
                    return 0;
                }
                if (!grow()) goto outOfMemory;
            }
            char* freeStart = bufpos + waiting;
            int n = src.read(src.ctx, freeStart, int(buflen - uint32_t(freeStart - buf)));
            if (n == 0 && waiting > 0) {
                // The stream ended after a lone CR (or CR CR): that ends the
                // line, and nothing follows it that could be read two ways.
                bufend = bufpos;
                bufpos += waiting;
                waiting = 0;
                eof = 1;
                return 1;
            }
            if (n <= 0) {
                bufend = bufpos;
                eof = 1;
                *bufend = '\r';
                return 0;
            }
            waiting += uint32_t(n);
            continue;
        }

        unsigned term = 0;
        if (waiting >= 3 && bufpos[0] == '\r' && bufpos[1] == '\r' && bufpos[2] == '\n')
            term = 3;
        else if (waiting >= 2 && bufpos[0] == '\r' && bufpos[1] == '\n')
            term = 2;
        else if (isEol(bufpos[0])) {
            term = 1;
            bareCR_ = bufpos[0] == '\r';
        }
        if (term) {
            bufend = bufpos;
            bufpos += term;
            waiting -= term;
            if (uint32_t(bufend - buf) > kMaxLine) {
                tooLong_ = true;
                eof = 1;
                return 0;
            }
            return 1;
        }
        ++bufpos;
        --waiting;
        if (uint32_t(bufpos - buf) > kMaxLine) {
            bufend = bufpos;
            *bufend = '\r';  // keeps the "line ends at CR or LF" promise
            tooLong_ = true;
            eof = 1;
            return 0;
        }
    }

outOfMemory:
    // No memory for even a line: drop the connection without a word. The
    // worker unwinds normally (its counts and server connection are
    // released); with the socket gone, nothing more reaches the browser.
    release();
    src.drop(src.ctx);
    eof = 1;
    return 0;
}
