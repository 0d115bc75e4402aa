// The connection worker: serves one browser connection from its request
// line to the end of the response.
#pragma once

#include <memory>

class ByteBuffer;
class Socket;

void SocketFn(Socket& s1);
// The same with a work buffer that the caller keeps from one connection to
// the next: a worker thread that serves many connections in turn then
// allocates its relay chunks once instead of once per request (a chunk is
// large enough that the system maps and unmaps memory for it each time).
void SocketFn(Socket& s1, ByteBuffer& work);
// A work buffer for SocketFn; null when there is no memory for one.
std::unique_ptr<ByteBuffer> newWorkBuffer();
// The options a browser connection is served with. Set on the listening
// socket, they come with every connection taken from it where the system
// passes them on (plat::acceptedKeepOptions); SocketFn sets them otherwise.
void setBrowserOptions(Socket& s);
// Closes a browser connection once its worker is done: the close waits up
// to 10 s for bytes still queued towards the browser.
void closeBrowser(Socket& s);
