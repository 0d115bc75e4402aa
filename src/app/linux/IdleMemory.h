// Returning memory to the system once the proxy is idle again.
#pragma once

// Start-up, before any thread: the allocator settings that let memory go
// back to the system when connections end.
void setUpAllocator();

// Call about once a second from one thread (the main loop). When no
// connection is open and there has been traffic since the last call that
// found the proxy idle, the memory the finished connections left free is
// handed back to the system.
void returnMemoryWhenIdle();
