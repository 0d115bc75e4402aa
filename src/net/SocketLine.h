// Reads a connection line by line. A line is a stretch at the start of the
// reader's own buffer, valid until the next getline(); whatever arrived
// after it stays in the buffer as the rest (the next lines or the start of
// a body) for the caller to take over.
#pragma once

#include <cstdint>

class Socket;

// Where a SocketLine reads from: normally a Socket (its recvRaw, and its
// disconnect when memory runs out); a fuzz target feeds the same reader
// from memory in chosen pieces. `read` returns what recvRaw returns: a
// byte count, 0 at the end of the stream, SOCKET_ERROR on an error.
struct LineSource {
    int (*read)(void* ctx, char* buf, int len);
    void (*drop)(void* ctx);
    void* ctx;
};

class SocketLine {
public:
    // Longest line the reader takes; a longer one ends reading with
    // tooLong() set, distinct from the end of the stream.
    static const uint32_t kMaxLine = 64 * 1024;

    explicit SocketLine(Socket& s);
    explicit SocketLine(const LineSource& source);
    ~SocketLine();
    SocketLine(const SocketLine&) = delete;
    SocketLine& operator=(const SocketLine&) = delete;

    // 1: a line is available (possibly empty); 0: no further line.
    int getline();
    char* linebuf() const { return buf; }
    unsigned linelen() const { return buf ? unsigned(bufend - buf) : 0; }
    char* restbuf() const { return bufpos; }
    unsigned restlen() const { return waiting; }
    void eat(unsigned n);
    // The last getline() stopped because the line exceeded kMaxLine.
    bool tooLong() const { return tooLong_; }
    // The last line ended at a CR that a byte other than LF followed (CR
    // LF, LF and CR CR LF are the usual ends, a CR at the end of the stream
    // ends it): one parser reads such a CR as a line end, another as a
    // blank, so the request parts around it are ambiguous.
    bool bareCR() const { return bareCR_; }
    // Size of the buffer now held (0 when none); for tests.
    uint32_t capacity() const { return buf ? buflen : 0; }

private:
    bool grow();
    void release();

    LineSource src;
    char* buf;
    char* bufpos;
    char* bufend;
    uint32_t buflen;
    uint32_t waiting;
    int eof;
    bool tooLong_;
    bool bareCR_;
};
