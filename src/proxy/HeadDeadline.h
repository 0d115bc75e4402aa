// The time a browser has to deliver its complete request head, counted
// from the accept. A connection that sends nothing (or never finishes its
// head) would otherwise hold a thread and a descriptor for ever, and a few
// hundred of them take the proxy out of service. Browsers send a head at
// once and close their idle pre-connections well before the limit. Where
// accept waits for a connection's first bytes (Linux), one that sends
// nothing is taken about a second after it opened; the limit starts then.
#pragma once

#include <cstdint>

#include "net/SocketLine.h"

class Socket;

// 60 s; the environment variable HUSHNET_HEAD_TIME_LIMIT_MS (milliseconds,
// read once) sets another figure, so tests need not wait a minute.
uint32_t headTimeLimitMs();

// A line source over the browser socket whose reads give up (as an error,
// which ends the line reader's stream) once the limit has passed. Only the
// head is read through it: bodies, tunnels and relays read the socket
// directly and keep no limit.
class HeadDeadline {
public:
    HeadDeadline(Socket& s, uint32_t limitMs);
    LineSource source();
    // The limit passed before the head was complete.
    bool expired() const { return expired_; }
    // Some byte arrived before the limit (a browser that sent nothing gets
    // no page at expiry).
    bool received() const { return received_; }

private:
    static int read(void* ctx, char* buf, int len);
    static void drop(void* ctx);

    Socket& s_;
    uint32_t start_;
    uint32_t limit_;
    bool expired_;
    bool received_;
};
