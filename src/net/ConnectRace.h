// Connecting to the first of several addresses that answers: attempts
// start in the order of the list, each next one when the one before it has
// had a short time to connect or has failed, and the first to connect
// wins (the others are dropped). A host whose first family does not answer
// is reached through the other without waiting for a connect time-out.
#pragma once

#include <cstdint>

#include "net/AddressList.h"

class Socket;

// How long an attempt has before the next one starts beside it.
const uint32_t kNextAttemptDelayMs = 250;

// When the attempts start: the first at once, each later one once the one
// started before it has had `delayMs`, or at once when none is running.
// Times are milliseconds of a clock that may wrap.
class AttemptClock {
public:
    AttemptClock(unsigned total, uint32_t delayMs) : total_(total), delay_(delayMs) {}
    // The next attempt is to start now.
    bool due(uint32_t now, unsigned running) const;
    // Milliseconds until the next attempt is due: 0 when it is, -1 when
    // every attempt has started.
    long waitMs(uint32_t now, unsigned running) const;
    void started(uint32_t now);
    unsigned startedCount() const { return started_; }

private:
    unsigned total_;
    uint32_t delay_;
    unsigned started_ = 0;
    uint32_t lastStart_ = 0;
};

// Connects `s` to the first address of `list` that accepts, as above. 0,
// or the WinSock code of the attempt that failed last (so a time-out is
// reported as one only when no attempt ended otherwise later).
int connectFirst(Socket& s, const AddressList& list, uint32_t delayMs = kNextAttemptDelayMs);
