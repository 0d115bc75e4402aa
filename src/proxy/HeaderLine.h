// The shape of one request header line, judged before any rule reads its
// name: a server must find the same header (or none) in it as this proxy
// does, so anything a server could read in two ways is refused.
#pragma once

// Token characters: letters, digits and !#$%&'*+-.^_`|~. Everything else
// (a blank, a control byte, NUL, bytes above 127, "(),/:;<=>?@[\]{}) ends
// or breaks a name.
bool isTokenChar(char c);

// A line that begins with a blank continues the header above it.
bool isFoldedLine(const char* line, unsigned len);

// The line is a field name (one or more token characters: no blank, no
// control byte, no separator) followed directly by a colon.
bool hasValidFieldName(const char* line, unsigned len);

// The line's value (after the colon, or all of a folded line) holds no
// control byte but the tab: a NUL, a CR or any other one is read one way
// by one server and another way (or refused) by the next.
bool hasValidFieldValue(const char* line, unsigned len);
