// A server on loopback for tests: one thread per connection, each reading
// the request head (through the blank line) and handing it, with the
// socket, to the test's answer function.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/sock.h"

namespace testnet {

class HeadServer {
public:
    // Called on the connection's own thread once its head has arrived; a
    // connection closed before that is dropped without a call.
    using Answer = std::function<void(Socket&, const std::string& head)>;

    explicit HeadServer(Answer answer);
    // Stops accepting, then waits for every connection's thread.
    ~HeadServer();
    HeadServer(const HeadServer&) = delete;
    HeadServer& operator=(const HeadServer&) = delete;

    bool ok() const { return ok_; }
    unsigned short port() const { return port_; }

private:
    void acceptLoop(SocketHandle listening);
    void serve(Socket& s);

    Answer answer_;
    Socket ls_;
    unsigned short port_ = 0;
    bool ok_ = false;
    std::thread acceptor_;
    std::mutex m_;
    std::vector<std::thread> workers_;
};

}  // namespace testnet
