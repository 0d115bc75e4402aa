// The shape of one request header line, judged before any rule reads its
// name: a server must find the same header (or none) in it as this proxy
// does, so anything a server could read in two ways is refused.
#pragma once

// A line that begins with a blank continues the header above it.
bool isFoldedLine(const char* line, unsigned len);

// The line is a field name (one or more token characters: no blank, no
// control byte, no separator) followed directly by a colon.
bool hasValidFieldName(const char* line, unsigned len);
