#include "app/linux/IdleMemory.h"

#include <malloc.h>

#include <cstdint>

#include "net/sock.h"
#include "proxy/Listener.h"

namespace {
// Every connection is served on a thread of its own, and the allocator
// gives busy threads pools of their own (up to eight per processor). What a
// connection frees goes back to its thread's pool, where a pool's last
// hundred kilobytes or so stay with the process: after a burst of
// connections the process would keep the size of its busiest moment.
//
// So a work buffer, once it has grown to a relay chunk (64 KB), comes
// straight from the system and goes straight back to it when freed, the
// rest shares a few pools (a connection makes only a handful of
// allocations, so they see little contention), and what those pools hold
// free is handed back once the proxy is idle.
const int kDirectAllocation = 64 * 1024;
const int kPools = 4;

// Start-up counts as work: reading a long list of rules leaves freed
// memory behind (the rules in force are kept packed, the list as read goes).
bool busySinceTrim = true;
int32_t lastBytes = 0;
}  // namespace

void setUpAllocator() {
    mallopt(M_MMAP_THRESHOLD, kDirectAllocation);
    mallopt(M_ARENA_MAX, kPools);
}

void returnMemoryWhenIdle() {
    int32_t bytes = recvCount.load(std::memory_order_relaxed);
    if (ConnectCount::n.load() != 0 || bytes != lastBytes) {
        busySinceTrim = true;
        lastBytes = bytes;
        if (ConnectCount::n.load() != 0) return;
    }
    if (!busySinceTrim) return;
    busySinceTrim = false;
    malloc_trim(0);
}
