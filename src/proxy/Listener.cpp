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

// Up to this many threads serving at once, a worker that takes a
// connection starts a replacement acceptor, so the next connection finds a
// thread waiting. Beyond it new connections wait in the listening queue for
// a worker that finishes: with that many connections in hand the
// processors are busy, and a thread woken for every connection would only
// add a switch to each one (a worker that finishes and finds a connection
// waiting takes it without sleeping at all). Workers that wait on slow
// servers instead are the keeper's affair (below).
int servingBeforeQueue() {
    static const int limit = [] {
        int n = 8 * int(plat::usableProcessors());
        return n < 16 ? 16 : n;
    }();
    return limit;
}

// While the serving threads are at that limit a keeper looks at the
// listening queue every few milliseconds. A queue that holds a connection
// while no thread took one since the last look is stuck (every worker
// waits on its server or its browser): the keeper then adds as many
// acceptors as a worker keeps waiting, so a crowd of slow connections gets
// its threads at two thousand a second and never waits for a worker to
// finish, and at most that few are left idle once the crowd is served.
const unsigned kKeeperLookMs = 2;

// One opening of the port: its handle and the threads waiting in accept on
// it. Acceptors never read listenSocket itself, which the GUI thread
// replaces.
struct Opening {
    SocketHandle listening;
    uint32_t generation;
    std::atomic<int> waiting{0};
    // Connections taken so far: the keeper's sign of progress.
    std::atomic<uint32_t> taken{0};
    // Acceptor threads of this opening alive (waiting or serving).
    std::atomic<int> threads{0};
    std::atomic<bool> keeperOn{false};

    int serving() const { return threads.load() - waiting.load(); }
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
        opening->threads.fetch_add(1);
        if (plat::startThread(ListenThread, a, plat::kPriorityAboveNormal)) return;
        opening->threads.fetch_sub(1);
        delete a;
        if (once || generation.load() != opening->generation) return;
        plat::sleepMs(attempt < 10 ? 10 : 100);
    }
}

bool connectionWaiting(SocketHandle listening) {
    bool ready = false;
    int n = plat::waitReady(&listening, 1, nullptr, 0, nullptr, 0, 0, &ready, nullptr, nullptr);
    return n > 0 && ready;
}

uint32_t KeeperThread(void* param) {
    std::shared_ptr<Opening> me = static_cast<Acceptor*>(param)->opening;
    delete static_cast<Acceptor*>(param);
    uint32_t seen = me->taken.load();
    for (;;) {
        plat::sleepMs(kKeeperLookMs);
        if (generation.load() != me->generation) break;
        if (me->serving() < servingBeforeQueue()) {
            // Below the limit workers start replacements again. One that
            // reached the limit just now either saw the keeper still on
            // (and counts on it) or starts the next keeper itself.
            me->keeperOn.store(false);
            if (me->serving() < servingBeforeQueue() || me->keeperOn.exchange(true)) break;
        }
        uint32_t now = me->taken.load();
        if (now == seen && connectionWaiting(me->listening))
            for (int i = 0; i < kAcceptors; ++i) startAcceptor(me, true);
        seen = now;
    }
    return 0;
}

void startKeeper(const std::shared_ptr<Opening>& opening) {
    if (opening->keeperOn.exchange(true)) return;
    Acceptor* a = new Acceptor{opening};
    if (plat::startThread(KeeperThread, a, plat::kPriorityAboveNormal)) return;
    delete a;
    // No thread for it now: the next worker that reaches the limit tries again.
    opening->keeperOn.store(false);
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
    // Counted by startAcceptor before this thread ran; uncounted on the way out.
    struct Leaving {
        Opening& opening;
        ~Leaving() { opening.threads.fetch_sub(1); }
    } leaving{*me};
    for (;;) {
        Socket s;
        me->waiting.fetch_add(1);
        bool taken = acceptNext(*me, s);
        int stillWaiting = me->waiting.fetch_sub(1) - 1;
        if (!taken) return 0;
        me->taken.fetch_add(1, std::memory_order_relaxed);
        // Four threads keep waiting while this one serves, as long as the
        // serving threads are below the limit; at it, the keeper watches.
        if (stillWaiting < kAcceptors) {
            if (me->serving() < servingBeforeQueue())
                startAcceptor(me, true);
            else
                startKeeper(me);
        }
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
