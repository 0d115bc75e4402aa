/*
 * Races non-blocking connects to a list of addresses and hands the first one that succeeds to the
 * caller's socket. AttemptClock only decides when the next attempt may start, while connectFirst
 * owns the sockets, counts those pending and waits on them. Each round starts what is due, waits
 * until a handle is decided or the next start is due, then settles the decided attempts.
 */
#include "net/ConnectRace.h"

#include "net/sock.h"
#include "platform/Threads.h"

bool AttemptClock::due(uint32_t now, unsigned running) const {
    if (started_ >= total_) return false;
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return started_ == 0 || running == 0 || now - lastStart_ >= delay_;
}

long AttemptClock::waitMs(uint32_t now, unsigned running) const {
    if (started_ >= total_) return -1;
    if (due(now, running)) return 0;
    // due() was false, so less than the delay has passed and the result is at least 1: 100 ms into
    // a delay of 250 leaves 150.
    return long(delay_ - (now - lastStart_));
}

void AttemptClock::started(uint32_t now) {
    ++started_;
    lastStart_ = now;
}

int connectFirst(Socket& s, const AddressList& list, uint32_t delayMs) {
    s.disconnect();
    // One address (a literal, most names): nothing to race, and a plain
    // connect costs fewer system calls.
    if (list.count == 1) return s.connect(list.at[0]);
    Socket attempts[AddressList::kMost];
    bool running[AddressList::kMost] = {false};
    unsigned nRunning = 0;
    int lastError = plat::kWsaHostNotFound;  // an empty list
    AttemptClock clock(list.count, delayMs);
    for (;;) {
        uint32_t now = plat::tickCount();
        while (clock.due(now, nRunning)) {
            unsigned i = clock.startedCount();
            // Counted before the outcome is known, so an address that fails at once is not tried
            // again.
            clock.started(now);
            int rc = attempts[i].startConnect(list.at[i]);
            if (rc == 0) {
                s.adopt(attempts[i]);
                return 0;
            }
            if (rc == plat::kWsaEwouldblock) {
                running[i] = true;
                ++nRunning;
            } else {
                lastError = rc;
            }
        }
        // With nothing running, due() would have started any address left, so all have failed or
        // the list was empty.
        if (nRunning == 0) return lastError;
        // A connect is decided when its handle becomes writable (or, on
        // Windows, exceptional for a failure).
        SocketHandle handles[AddressList::kMost];
        // Maps a place in the packed handle array back to its attempt.
        unsigned index[AddressList::kMost];
        unsigned n = 0;
        for (unsigned i = 0; i < clock.startedCount(); ++i) {
            if (!running[i]) continue;
            index[n] = i;
            handles[n++] = attempts[i].handle();
        }
        bool writable[AddressList::kMost] = {false}, failed[AddressList::kMost] = {false};
        int rc = plat::waitReady(nullptr, 0, handles, n, handles, n, clock.waitMs(now, nRunning),
                                 nullptr, writable, failed);
        if (rc == SOCKET_ERROR) return plat::lastSocketError();
        for (unsigned k = 0; k < n; ++k) {
            if (!writable[k] && !failed[k]) continue;
            unsigned i = index[k];
            running[i] = false;
            --nRunning;
            // A writable handle may also mean a failed connect, so finishConnect decides. If this
            // was the last one running, the next round starts another address without waiting out
            // the delay.
            int err = attempts[i].finishConnect();
            if (err == 0) {
                s.adopt(attempts[i]);
                return 0;  // the attempts still running close with `attempts`
            }
            lastError = err;
        }
    }
}
