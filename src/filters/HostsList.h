// Hosts files: "0.0.0.0 name", "127.0.0.1 name" or "::1 name", several
// names on a line, '#' starting a comment. Every name becomes a rule for
// that host and every path.
#pragma once

#include <cstddef>

#include "filters/BlockList.h"

// Whether a line of a list reads as a hosts line: an address, then a name.
bool isHostsLine(const char* line, size_t len);

void parseHostsList(const char* data, size_t size, BlockListParse& out);
