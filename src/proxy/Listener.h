// The listening port and its acceptor threads; the live connection count.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/sock.h"

extern Socket listenSocket;

// (Re)opens the listening socket on myPort at 127.0.0.1, and on the same
// port at [::1] where that can be opened, and starts four acceptors on
// each. If the new port cannot be opened at 127.0.0.1, the sockets that
// were open stay open and false is returned with the reason in *err (a
// WinSock code).
bool startListening(int* err = nullptr);
// Closes the listening socket: every acceptor ends, running workers finish.
void stopListening();
// The port the listener accepts on now, 0 while it is closed. Workers read
// this rather than myPort: it is what reaches this proxy (also after a
// port change that failed), and it is published safely for other threads.
unsigned short listeningPort();
// The port is also open at [::1] (false on a machine without IPv6 loopback,
// or where another program holds that port there).
bool listeningOnIpv6();

uint32_t ListenThread(void* ls);

// Scoped marker of one running connection worker.
class ConnectCount {
public:
    ConnectCount();
    ~ConnectCount();
    ConnectCount(const ConnectCount&) = delete;
    ConnectCount& operator=(const ConnectCount&) = delete;

    static std::atomic<uint32_t> n;
    // Reports that the status may have changed (Events.h); any thread.
    static void show();
};
