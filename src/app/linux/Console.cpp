#include "app/linux/Console.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "app/linux/LineBatch.h"
#include "app/shell/Meter.h"
#include "app/shell/Shell.h"
#include "proxy/Listener.h"

namespace console {

namespace {
void escapeInto(const char* text, char* out, unsigned size, bool backslashes) {
    static const char kHex[] = "0123456789abcdef";
    unsigned o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Most bytes are themselves: written without a formatted piece (a
        // listing of a long rule list escapes millions of them).
        char piece[4];
        unsigned n = 1;
        if (*p < 0x20 || *p == 0x7f) {
            piece[0] = '\\', piece[1] = 'x', piece[2] = kHex[*p >> 4], piece[3] = kHex[*p & 15];
            n = 4;
        } else if (*p == '\\' && backslashes) {
            piece[0] = piece[1] = '\\';
            n = 2;
        } else {
            piece[0] = char(*p);
        }
        if (o + n + 1 > size) break;
        memcpy(out + o, piece, n);
        o += n;
    }
    if (size) out[o < size ? o : size - 1] = 0;
}
}  // namespace

void escapeForTerminal(const char* text, char* out, unsigned size) {
    escapeInto(text, out, size, true);
}

void escapeControlBytes(const char* text, char* out, unsigned size) {
    escapeInto(text, out, size, false);
}

std::string shown(const std::string& text) {
    std::vector<char> buf(text.size() * 4 + 1);
    escapeForTerminal(text.c_str(), buf.data(), (unsigned)buf.size());
    return buf.data();
}

namespace {
// The status handed to the batch last. The shell never calls the sink on
// two threads at once (Shell.h), so it needs no lock of its own.
char lastStatus[kStatusTextSize];

// Lines from many connections go out together, a burst in one write, still
// whole and in order. Each is made with its first line (no history printed,
// no writer thread for it) and never destroyed: workers may print until the
// process ends.
std::atomic<LineBatch*> historyMade{nullptr};
std::atomic<LineBatch*> statusMade{nullptr};

LineBatch* startBatch(FILE* stream, std::atomic<LineBatch*>& made) {
    fflush(stream);  // what the stream holds already goes first
    LineBatch* lines = new LineBatch(fileno(stream));
    made = lines;
    return lines;
}

LineBatch& historyLines() {
    static LineBatch* lines = startBatch(stdout, historyMade);
    return *lines;
}

LineBatch& statusLines() {
    static LineBatch* lines = startBatch(stderr, statusMade);
    return *lines;
}

void printHistory(const char* text) {
    // Room for the escaped text (at most four bytes for each), cut at 4 KiB;
    // on the heap, so a connection's thread needs no large stack for it.
    const size_t kMostLine = 4096;
    size_t len = strlen(text);
    size_t size = len < (kMostLine - 2) / 4 ? 4 * len + 2 : kMostLine;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return;
    char* line = buffer.get();
    escapeForTerminal(text, line, unsigned(size));
    historyLines().add(line, strlen(line));
}

void printStatus(const char* text, StatusIcon, bool) {
    // An unchanged text costs no lock and no wake-up; a changed one replaces
    // a status still waiting in the batch, so a busy proxy writes the newest
    // status once a batch, not every count it passed through.
    if (strcmp(text, lastStatus) == 0) return;
    size_t len = strnlen(text, sizeof lastStatus - 1);
    memcpy(lastStatus, text, len);
    lastStatus[len] = 0;
    statusLines().setState(lastStatus, len);
}
}  // namespace

void printListening(unsigned short port) {
    if (listeningOnIpv6())
        fprintf(stderr, "Hushnet listening on 127.0.0.1:%u and [::1]:%u\n", unsigned(port), unsigned(port));
    else
        fprintf(stderr, "Hushnet listening on 127.0.0.1:%u\n", unsigned(port));
}

void install(bool history) {
    // Without the switch no address is printed: a service's output goes to
    // the journal, which would keep the user's browsing.
    setHistorySink(history ? printHistory : nullptr);
    setStatusSink(printStatus);
    // The speed part of the status follows the traffic once a second.
    startTimerThread();
}

void flush() {
    for (LineBatch* lines : {historyMade.load(), statusMade.load()})
        if (lines) lines->flush();
}

}  // namespace console
