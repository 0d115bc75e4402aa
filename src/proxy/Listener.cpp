#include "proxy/Listener.h"

#include <memory>

#include "net/AddressList.h"
#include "platform/Sockets.h"
#include "platform/Threads.h"
#include "proxy/ByteBuffer.h"
#include "proxy/SocketFn.h"
#include "settings/Settings.h"

// Lives for the whole run: it also holds the sockets library's first
// reference, so it must be constructed before any other socket object.
Socket listenSocket;

std::atomic<uint32_t> ConnectCount::n{0};

namespace {
// The same port at [::1], beside listenSocket.
Socket listenSocket6;

const int kAcceptors = 4;

// Bumped whenever the listening socket is replaced or closed, so an acceptor
// can tell "my socket is gone" from a passing accept failure.
std::atomic<uint32_t> generation{0};

std::atomic<unsigned short> servingPort{0};
std::atomic<bool> servingIpv6{false};

// A worker whose connection is done goes back to accepting on the same
// opening while fewer than this many threads wait there, instead of ending
// and leaving a new thread to be started for the next connection: starting
// a thread costs more than serving a small request. Beyond this number it
// ends, so a burst of connections leaves no crowd of idle threads.
const int kMaxWaiting = 32;

// One opening of the port: its handle and the threads waiting in accept on
// it. Acceptors never read listenSocket itself, which the GUI thread
// replaces.
struct Opening {
    SocketHandle listening;
    uint32_t generation;
    std::atomic<int> waiting{0};
};

struct Acceptor {
    std::shared_ptr<Opening> opening;
};

// The openings in use (127.0.0.1, [::1]); only the thread that starts and
// stops listening touches them.
std::shared_ptr<Opening> current[2];

// Closes the listening socket and waits a moment for the threads blocked in
// accept on it to leave. Only then is the port free everywhere: Wine, for
// one, keeps a socket open while an accept on it is still pending, so it
// would go on taking connections and holding the port after the close.
void closeOpening() {
    listenSocket.disconnect();
    listenSocket6.disconnect();
    for (std::shared_ptr<Opening>& slot : current) {
        std::shared_ptr<Opening> old = std::move(slot);
        for (int i = 0; old && old->waiting.load() > 0 && i < 200; ++i) plat::sleepMs(5);
    }
}

// A thread that cannot be created now may be creatable in a moment (the
// system was briefly out of resources). Opening the port retries until its
// acceptors run (`once` false). A worker that has just taken a connection
// tries once (`once` true): it must serve what it holds, and it goes back
// to accepting itself afterwards; waiting here for a thread to become
// creatable would hold every connection while no thread ends.
void startAcceptor(const std::shared_ptr<Opening>& opening, bool once) {
    for (int attempt = 0;; ++attempt) {
        Acceptor* a = new Acceptor{opening};
        if (plat::startThread(ListenThread, a, plat::kPriorityAboveNormal)) return;
        delete a;
        if (once || generation.load() != opening->generation) return;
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

// Starts the acceptors of a listening socket just opened.
void startOpening(std::shared_ptr<Opening>& slot, const Socket& ls, uint32_t gen) {
    auto opening = std::make_shared<Opening>();
    opening->listening = ls.handle();
    opening->generation = gen;
    slot = opening;
    for (int i = 0; i < kAcceptors; ++i) startAcceptor(opening, false);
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
    setBrowserOptions(fresh);
    plat::acceptWithData(fresh.handle());
    // Clients that reach "localhost" at ::1 find the proxy there too. A
    // machine without IPv6 loopback, or with the port taken there, is
    // served at 127.0.0.1 alone.
    Socket fresh6;
    if (fresh6.listen(ipv6Loopback(myPort)) == 0) {
        setBrowserOptions(fresh6);
        plat::acceptWithData(fresh6.handle());
    }
    uint32_t gen = generation.fetch_add(1) + 1;
    closeOpening();
    listenSocket.adopt(fresh);
    listenSocket6.adopt(fresh6);
    servingPort = myPort;
    servingIpv6 = listenSocket6.state() == Socket::LISTENING;
    startOpening(current[0], listenSocket, gen);
    if (servingIpv6) startOpening(current[1], listenSocket6, gen);
    if (err) *err = 0;
    return true;
}

void stopListening() {
    generation.fetch_add(1);
    servingPort = 0;
    servingIpv6 = false;
    closeOpening();
}

bool listeningOnIpv6() { return servingIpv6.load(); }

unsigned short listeningPort() { return servingPort.load(); }

namespace {
// Takes the next connection of the opening into `s`; false when this
// acceptor is to end (the opening was closed or replaced, or accept failed
// for good).
bool acceptNext(Opening& me, Socket& s) {
    for (;;) {
        if (generation.load() != me.generation) return false;
        int rc = s.accept(me.listening);
        if (rc == 0) return true;
        // Only a closed or replaced listening socket ends an acceptor; a
        // connection reset before it was taken, or a moment without free
        // descriptors, is waited out.
        if (rc == -1 || generation.load() != me.generation || !isPassingAcceptError(rc)) return false;
        plat::sleepMs(50);
    }
}
}  // namespace

uint32_t ListenThread(void* param) {
    std::shared_ptr<Opening> me = static_cast<Acceptor*>(param)->opening;
    delete static_cast<Acceptor*>(param);
    // Kept from one connection to the next, like the thread itself.
    std::unique_ptr<ByteBuffer> work;
    for (;;) {
        Socket s;
        me->waiting.fetch_add(1);
        bool taken = acceptNext(*me, s);
        int stillWaiting = me->waiting.fetch_sub(1) - 1;
        if (!taken) return 0;
        // Four threads keep waiting while this one serves.
        if (stillWaiting < kAcceptors) startAcceptor(me, true);
        if (!work) work = newWorkBuffer();
        if (work)
            SocketFn(s, *work);
        else
            SocketFn(s);  // out of memory: it closes the connection
        // The browser connection closes here, after the worker is done.
        closeBrowser(s);
        if (generation.load() != me->generation || me->waiting.load() >= kMaxWaiting) return 0;
        // A worker that served an image at normal priority accepts again
        // only once it is back above normal.
        if (!plat::setCurrentThreadPriority(plat::kPriorityAboveNormal)) return 0;
    }
}

ConnectCount::ConnectCount() {
    n.fetch_add(1);
    show();
}

ConnectCount::~ConnectCount() {
    n.fetch_sub(1);
    show();
}
