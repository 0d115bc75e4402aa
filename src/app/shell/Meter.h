// The throughput meter: once a second the timer thread samples the byte
// counter `recvCount`, averages the rate over the last eight samples and
// sets the speed part of the status text and the stall flag.
#pragma once

#include <atomic>
#include <cstdint>

struct Meter {
    enum { kSamples = 8 };

    int32_t recvBytes[kSamples];   // byte-counter samples, a ring
    uint32_t recvTimes[kSamples];  // tick count (ms) of each sample
    int recvPos;                   // slot read and overwritten next
    bool recvFirst;                // the first tick fills the ring
    char speedText[256];           // "", ", 0Kb/s" or ", %0.3lfKb/s"
    bool stall;                    // connections live, nothing moved

    Meter();
    // One tick with the counter value `bytes` taken at tick count `t`
    // (milliseconds) while `connections` are live. Both differences wrap
    // at 32 bits, so a counter past 2^31 or a tick count past 49.7 days
    // does not disturb the rate.
    void tick(int32_t bytes, uint32_t t, uint32_t connections);
};

// The process's meter; read and written only under csCount.
extern Meter meter;

// One tick of the process's meter from recvCount and the system tick count,
// then ConnectCount::show(). Any thread; takes csCount itself.
void throughputTick();

// The timer thread: a tick, then a one-second sleep, while timerActive is
// set. Start it with startTimerThread; stopTimerThread makes it end after
// its current sleep (it is never waited for).
uint32_t TimerThread(void*);
extern std::atomic<bool> timerActive;
bool startTimerThread();
void stopTimerThread();
