// A request body sent with the chunked framing (git's pushes, uploads of
// unknown length): read whole from the browser before any server hears of
// the request, and sent on once with the one framing an HTTP/1.0 server
// reads alike, a Content-Length. A body with bad framing thus reaches no
// server at all.
#pragma once

#include <cstdint>

class HeaderRewriter;
class HeldBody;
class Socket;
class SocketLine;

// The largest chunked body taken (beyond HeldBody::kInMemory it waits in a
// temporary file); a larger one is answered "Request body too large".
const uint64_t kMaxChunkedBody = uint64_t(1) << 30;

// Reads the body that follows the finished `head`, first what `line`
// still holds, then from the browser, into `body`, and declares its length
// in the head. A browser that waits for "100 Continue" before it sends the
// body (the head expects it) gets that answer first: the server is asked
// only later, with HTTP/1.0, and would never give it. Null when the whole
// body is held; otherwise the message of the error page to answer.
const char* receiveChunkedBody(Socket& s1, SocketLine& line, HeaderRewriter& head, HeldBody& body);
