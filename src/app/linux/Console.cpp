#include "app/linux/Console.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/shell/Meter.h"
#include "app/shell/Shell.h"

namespace console {

void escapeForTerminal(const char* text, char* out, unsigned size) {
    unsigned o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[5];
        if (*p < 0x20 || *p == 0x7f)
            snprintf(piece, sizeof piece, "\\x%02x", *p);
        else if (*p == '\\')
            snprintf(piece, sizeof piece, "\\\\");
        else
            piece[0] = char(*p), piece[1] = 0;
        unsigned n = unsigned(strlen(piece));
        if (o + n + 1 > size) break;
        memcpy(out + o, piece, n);
        o += n;
    }
    if (size) out[o < size ? o : size - 1] = 0;
}

namespace {
std::mutex statusMutex;
char lastStatus[256];

void printHistory(const char* text) {
    char line[4096];
    escapeForTerminal(text, line, sizeof line);
    // One write per line, flushed at once, so lines from many workers never
    // interleave and a reader of the pipe sees each as it happens.
    size_t n = strlen(line);
    line[n] = '\n';
    fwrite(line, 1, n + 1, stdout);
    fflush(stdout);
}

void printStatus(const char* text, StatusIcon) {
    std::lock_guard<std::mutex> lock(statusMutex);
    if (strcmp(text, lastStatus) == 0) return;
    snprintf(lastStatus, sizeof lastStatus, "%s", text);
    fprintf(stderr, "%s\n", text);
}
}  // namespace

void install() {
    setHistorySink(printHistory);
    setStatusSink(printStatus);
    // The speed part of the status follows the traffic once a second.
    startTimerThread();
}

}  // namespace console
