// Adblock-style lists ("[Adblock Plus 2.0]", "||ads.example^", ...): the
// rules that name a host map onto this program's rules, the rest is
// counted and left out.
//   ||name^ or ||name          domain rule, every path
//   ||name/path                domain rule, path beginning
//   ||name/path|               domain rule, exact path
//   ||name/path^               domain rule, exact path
//   ||name/start*end|          domain rule, start ... end
//   name.example               domain rule, every path (a host alone)
//   $third-party, $all         imported as a block (a proxy cannot tell
//                              first from third party reliably, and blocks
//                              every request type)
#pragma once

#include <cstddef>

#include "filters/BlockList.h"

// Whether a line reads as adblock syntax: a header, a "!" comment, a
// "||" host pattern, an exception or a cosmetic rule.
bool isAdblockLine(const char* line, size_t len);

void parseAdblockList(const char* data, size_t size, BlockListParse& out);
