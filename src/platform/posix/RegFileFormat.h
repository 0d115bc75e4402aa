// Reading and writing registry export files (.reg), pure functions over
// bytes and trees, with no file access of their own.
//
// Written form, as `regedit /e` writes REGEDIT4: the line "REGEDIT4", a blank
// line, then for each key a section "[HKEY_CURRENT_USER\Software\...]" with
// its values and a blank line; texts as "name"="text" with \\ and \"
// escaped, numbers as "name"=dword:0000001f, anything else as
// hex:/hex(N): byte lists wrapped with a trailing backslash; CRLF line ends.
//
// The reader also takes "Windows Registry Editor Version 5.00" files in
// UTF-8 (with or without a byte order mark) or UTF-16LE (with its mark),
// LF or CRLF line ends, @= default values and ; comments. It skips what it
// cannot understand line by line ([-KEY] and "name"=- deletions included).
#pragma once

#include <functional>
#include <string>

#include "platform/posix/RegTree.h"

namespace regfile {

// Fills `tree` from the bytes of a file. False when the bytes do not start
// with one of the two known headers; the tree is then empty. Never fails on
// content: malformed lines are skipped, and counted in `*skipped` if given
// (deletions and comments are not damage and are not counted).
bool parse(const std::string& bytes, Tree* tree, size_t* skipped = nullptr);

// The REGEDIT4 form of `tree`. Every key gets a section (so empty keys
// survive); a hive root only when it holds values itself.
std::string serialise(const Tree& tree);
// The same bytes handed to `write` in pieces of about 64 KiB as they are
// made, so a store of many megabytes is never held whole. False as soon as
// `write` returns false (nothing more is made then).
bool serialise(const Tree& tree, const std::function<bool(const char*, size_t)>& write);

}  // namespace regfile
