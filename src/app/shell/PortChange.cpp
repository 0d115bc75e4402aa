#include "app/shell/PortChange.h"

#include <cstring>

#include "proxy/HttpError.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"

namespace {
// The system's texts end in a line break (and often a full stop); the
// reason stands in the middle of a sentence.
void trimReason(char* text) {
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                 text[n - 1] == '.'))
        text[--n] = 0;
}
}  // namespace

bool listenOnChangedPort(unsigned short serving, char* why, unsigned whySize) {
    if (whySize) why[0] = 0;
    int err = 0;
    if (startListening(&err)) return true;
    myPort = serving;
    describeSocketError(static_cast<unsigned long>(err), why, whySize);
    trimReason(why);
    return false;
}
