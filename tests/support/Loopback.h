// Connected socket pairs and listening sockets on 127.0.0.1 for tests.
#pragma once

#include <string>

#include "net/sock.h"

namespace testnet {

const unsigned long kLoopback = 0x0100007f;  // 127.0.0.1 in network order

// The port a bound socket listens on.
unsigned short localPort(const Socket& s);

// A listening socket on an ephemeral loopback port.
bool listenAnywhere(Socket& ls, unsigned short* port);

// Two connected sockets: `a` is the accepted side, `b` the connecting side.
bool connectedPair(Socket& a, Socket& b);

// Shuts the sending side of `s` only, as a client that has sent all its
// request does; its receiving side stays open.
bool shutSending(Socket& s);

// Reads until the peer closes (or `limit` bytes), with the raw reads.
std::string readAll(Socket& s, size_t limit = 1 << 24);

// A port on which nothing listens right now.
unsigned short unusedPort();

}  // namespace testnet
