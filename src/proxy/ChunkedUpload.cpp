#include "proxy/ChunkedUpload.h"

#include <memory>
#include <new>

#include "net/SocketLine.h"
#include "net/sock.h"
#include "proxy/ChunkedBody.h"
#include "proxy/HeaderRewrite.h"
#include "proxy/HeldBody.h"

namespace {

const size_t kReadChunk = 16 * 1024;

bool holdBytes(void* ctx, const char* bytes, size_t n) { return static_cast<HeldBody*>(ctx)->append(bytes, n); }

}  // namespace

const char* receiveChunkedBody(Socket& s1, SocketLine& line, HeaderRewriter& head, HeldBody& body) {
    ChunkedDecoder decoder(kMaxChunkedBody);
    const ChunkedDecoder::Sink sink = {holdBytes, &body};
    // Bytes after the body's end are no part of it (this proxy serves one
    // request per connection): they stay unread.
    line.eat(unsigned(decoder.feed(line.restbuf(), line.restlen(), sink)));
    std::unique_ptr<char[]> buf;
    if (decoder.state() == ChunkedDecoder::State::more) {
        buf.reset(new (std::nothrow) char[kReadChunk]);
        if (!buf) return "Hushnet could not hold the request body";
        if (head.expectsContinue()) s1.send("HTTP/1.1 100 Continue\r\n\r\n");
    }
    while (decoder.state() == ChunkedDecoder::State::more) {
        int n = s1.recvRaw(buf.get(), int(kReadChunk));
        if (n == 0 || n == SOCKET_ERROR) {
            // A browser that only shut its sending side still reads.
            s1.resumeSending();
            return "Request incomplete";
        }
        decoder.feed(buf.get(), size_t(n), sink);
    }
    switch (decoder.state()) {
    case ChunkedDecoder::State::done: return head.declareLength(body.size()) ? nullptr : "Request too long";
    case ChunkedDecoder::State::invalid: return "Invalid chunked body";
    case ChunkedDecoder::State::tooLarge: return "Request body too large";
    default: return "Hushnet could not hold the request body";  // memory or the temporary file failed
    }
}
