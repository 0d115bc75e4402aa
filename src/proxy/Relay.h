// Moving bytes once the request is on its way: the two-way tunnel of a
// CONNECT request and the one-way relay of a response. Every byte written
// counts towards the throughput meter (sendRaw adds it to recvCount).
#pragma once

#include <cstddef>

class ByteBuffer;
class Socket;
class SocketLine;

// Both directions until either side ends or fails. What the line reader
// still holds goes to the server first. Each direction moves chunks of up
// to `chunk` bytes, taken from `work` when the first bytes arrive (an idle
// tunnel holds none); a side is not read again until its previous chunk is
// written. A server side that fails (a reset rather than an end of
// stream) ends the browser's side with a reset too.
void relayTunnel(Socket& s1, Socket& s2, SocketLine& line, ByteBuffer& work, size_t chunk);

// The server's response to the browser until the server closes; bytes the
// browser sends meanwhile are read and dropped, and its close ends the
// relay. A server connection that fails instead of closing (a reset in the
// middle of the answer) resets the browser's connection: the answer must
// not look complete.
void relayResponse(Socket& s1, Socket& s2, char* buf, size_t size);
