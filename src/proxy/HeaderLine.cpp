#include "proxy/HeaderLine.h"

#include <cstring>

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isFoldedLine(const char* line, unsigned len) { return len > 0 && (line[0] == ' ' || line[0] == '\t'); }

bool hasValidFieldName(const char* line, unsigned len) {
    unsigned i = 0;
    while (i < len && isTokenChar(line[i])) ++i;
    return i > 0 && i < len && line[i] == ':';
}

bool hasValidFieldValue(const char* line, unsigned len) {
    const char* colon = isFoldedLine(line, len) ? line : static_cast<const char*>(memchr(line, ':', len));
    if (!colon) return true;  // no value: the name's check refuses the line
    for (const char* p = colon; p < line + len; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}
