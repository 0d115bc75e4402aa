#include "proxy/HeadDeadline.h"

#include <cstdlib>

#include "net/sock.h"
#include "platform/Threads.h"

uint32_t headTimeLimitMs() {
    static const uint32_t limit = [] {
        const char* text = getenv("HUSHNET_HEAD_TIME_LIMIT_MS");
        char* end = nullptr;
        unsigned long ms = text ? strtoul(text, &end, 10) : 0;
        return (text && end != text && *end == 0 && ms > 0 && ms <= 3600000ul) ? uint32_t(ms) : 60000u;
    }();
    return limit;
}

HeadDeadline::HeadDeadline(Socket& s, uint32_t limitMs)
    : s_(s), start_(plat::tickCount()), limit_(limitMs), expired_(false), received_(false) {}

LineSource HeadDeadline::source() { return LineSource{read, drop, this}; }

int HeadDeadline::read(void* ctx, char* buf, int len) {
    HeadDeadline& d = *static_cast<HeadDeadline*>(ctx);
    // A browser sends its head with the connection, so the bytes are
    // usually there already: taken without a wait, they cost no readiness
    // call (one system call per request saved).
    int n = d.s_.recvNoWait(buf, len);
    if (n != SOCKET_ERROR || !Socket::wouldBlock()) {
        if (n > 0) d.received_ = true;
        return n;
    }
    uint32_t spent = plat::tickCount() - d.start_;  // wraps correctly
    long left = spent >= d.limit_ ? 0 : long(d.limit_ - spent);
    const SocketHandle h = d.s_.handle();
    bool ready = false;
    int rc = plat::waitReady(&h, 1, nullptr, 0, nullptr, 0, left, &ready, nullptr, nullptr);
    if (rc == 0) {
        d.expired_ = true;
        return SOCKET_ERROR;
    }
    n = d.s_.recvRaw(buf, len);
    if (n > 0) d.received_ = true;
    return n;
}

void HeadDeadline::drop(void* ctx) { static_cast<HeadDeadline*>(ctx)->s_.disconnect(); }
