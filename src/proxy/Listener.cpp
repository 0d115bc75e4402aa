#include "proxy/Listener.h"

#include "platform/Threads.h"
#include "proxy/SocketFn.h"
#include "settings/Settings.h"

// Lives for the whole run: it also holds the sockets library's first
// reference, so it must be constructed before any other socket object.
Socket listenSocket;

std::atomic<uint32_t> ConnectCount::n{0};

namespace {
const int kAcceptors = 4;

// Bumped whenever the listening socket is replaced or closed, so an acceptor
// can tell "my socket is gone" from a passing accept failure.
std::atomic<uint32_t> generation{0};

std::atomic<unsigned short> servingPort{0};

// What an acceptor waits on: the handle of one opening of the port. The
// acceptor never reads listenSocket itself, which the GUI thread replaces.
struct Acceptor {
    SocketHandle listening;
    uint32_t generation;
};

// A thread that cannot be created now may be creatable in a moment (the
// system was briefly out of resources); the count of waiting acceptors must
// not shrink because of it.
void startAcceptor(SocketHandle listening, uint32_t gen) {
    for (int attempt = 0;; ++attempt) {
        Acceptor* a = new Acceptor{listening, gen};
        if (plat::startThread(ListenThread, a, plat::kPriorityAboveNormal)) return;
        delete a;
        if (generation.load() != gen) return;
        plat::sleepMs(attempt < 10 ? 10 : 100);
    }
}

bool isPassingAcceptError(int err) {
    switch (err) {
    case plat::kWsaEconnreset:
    case plat::kWsaEconnaborted:
    case plat::kWsaEmfile:
    case plat::kWsaEnobufs:
    case plat::kWsaEwouldblock:
    case plat::kWsaEnetdown:
    case plat::kWsaEintr:
        return true;
    default:
        return false;
    }
}
}  // namespace

bool startListening(int* err) {
    // Open the new port before closing the old one: if it cannot be opened
    // the proxy keeps serving where it was.
    Socket fresh;
    int rc = fresh.listen(myPort, htonl(INADDR_LOOPBACK));
    if (rc != 0) {
        if (err) *err = rc;
        return false;
    }
    uint32_t gen = generation.fetch_add(1) + 1;
    listenSocket.disconnect();
    listenSocket.adopt(fresh);
    servingPort = myPort;
    for (int i = 0; i < kAcceptors; ++i) startAcceptor(listenSocket.handle(), gen);
    if (err) *err = 0;
    return true;
}

void stopListening() {
    generation.fetch_add(1);
    servingPort = 0;
    listenSocket.disconnect();
}

unsigned short listeningPort() { return servingPort.load(); }

uint32_t ListenThread(void* param) {
    Acceptor me = *static_cast<Acceptor*>(param);
    delete static_cast<Acceptor*>(param);
    Socket s;
    for (;;) {
        if (generation.load() != me.generation) return 0;
        int rc = s.accept(me.listening);
        if (rc == 0) break;
        // Only a closed or replaced listening socket ends an acceptor; a
        // connection reset before it was taken, or a moment without free
        // descriptors, is waited out.
        if (rc == -1 || generation.load() != me.generation || !isPassingAcceptError(rc)) return 0;
        plat::sleepMs(50);
    }
    startAcceptor(me.listening, me.generation);
    SocketFn(s);
    return 0;
}

ConnectCount::ConnectCount() {
    n.fetch_add(1);
    show();
}

ConnectCount::~ConnectCount() {
    n.fetch_sub(1);
    show();
}
