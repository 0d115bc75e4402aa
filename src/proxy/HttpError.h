// The HTML error page every failure of a connection is reported with.
#pragma once

class Socket;

// Sends the page on `s`. With `winerr` the page explains the sockets error
// `err` (0: this thread's last socket error).
void HttpError(Socket& s, const char* msg, bool winerr, unsigned long err);

// The description of a sockets error code: words (the system's text where
// it has one, else the built-in table's) with the code's WinSock name after
// them, "Connection refused (WSAECONNREFUSED)"; "Error number N" for a code
// neither knows; empty for 0. Writes at most size-1 characters.
void describeSocketError(unsigned long err, char* out, unsigned size);
