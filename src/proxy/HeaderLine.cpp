#include "proxy/HeaderLine.h"

#include <cstring>

namespace {

// Token characters: letters, digits and these marks. Everything else (a
// blank, a control byte, NUL, bytes above 127, "(),/:;<=>?@[\]{}) ends
// or breaks a name.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool isFoldedLine(const char* line, unsigned len) { return len > 0 && (line[0] == ' ' || line[0] == '\t'); }

bool hasValidFieldName(const char* line, unsigned len) {
    unsigned i = 0;
    while (i < len && isTokenChar(line[i])) ++i;
    return i > 0 && i < len && line[i] == ':';
}
