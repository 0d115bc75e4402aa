// The server side of a request: is the target this proxy itself, opening
// the connection (with the retry on time-outs), and forwarding the body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/AddressList.h"

class Socket;
class SocketLine;

// True for an address with port at which this proxy itself answers: a
// loopback address (127.x, ::1), or 0.0.0.0 or :: (which reach this
// machine), on the port the listener accepts on. Connecting there would
// only feed the request back to us.
bool isOwnAddress(const plat::NetAddress& a);
// Some address of the list is one of ours: a name that also stands for
// this proxy is never connected to.
bool isOwnAddress(const AddressList& list);

// Resolves a server name or address literal (IPv4 dotted, IPv6 with or
// without brackets) to the addresses to try with `port`, families
// alternating. An empty name is refused here as "host not found", never
// handed to the resolver.
bool resolveServer(const char* name, unsigned short port, AddressList* out);

enum class ConnectOutcome { connected, browserGone, failed };

// Connects `s2` to the first address of `list` that answers (connectFirst).
// With `retryTimeouts` (the autoRetry setting) a time-out is retried while
// the browser is still there; `*err` gets the code of a failure.
ConnectOutcome connectServer(Socket& s1, Socket& s2, const AddressList& list, bool retryTimeouts,
                             int* err);

// The browser has closed its connection (a waiting end of stream or
// error), as opposed to merely having sent more bytes.
bool browserHasClosed(Socket& s1);

// Sends `length` body bytes to `s2`: first those the line reader already
// holds, then what the browser sends, through `buf`. False when the
// browser ended the connection first ("Aborted").
bool forwardBody(Socket& s1, Socket& s2, SocketLine& line, uint64_t length, char* buf,
                 size_t size);
