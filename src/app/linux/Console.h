// Where the Linux front end shows the request history (standard output)
// and the status text (standard error).
#pragma once

#include <string>

namespace console {

// Installs the status sink, the history sink when `history` is asked for
// (else no address is printed), and starts the once-a-second throughput
// tick.
void install(bool history);

// "Hushnet listening on 127.0.0.1:PORT" on standard error, with " and
// [::1]:PORT" where the port is open there too.
void printListening(unsigned short port);
// Writes the history and status lines that wait in their batches now (the
// batches write them within a fiftieth of a second on their own).
void flush();

// Copies `text` into `out` with control characters and backslashes shown
// as escapes (\x1b, \\), so that no URL can drive the terminal. Always
// NUL-terminates; cuts the copy to fit.
void escapeForTerminal(const char* text, char* out, unsigned size);
// The whole of `text` escaped the same way, for a command's output.
std::string shown(const std::string& text);

// The same with only the control characters escaped (a backslash stays as
// it is), for a value printed as stored, which a script may read.
void escapeControlBytes(const char* text, char* out, unsigned size);

}  // namespace console
