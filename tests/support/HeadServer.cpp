/*
 * Accepts connections on one thread and gives each a worker, which gathers bytes up to the blank
 * line before calling the answer function.
 */
#include "support/HeadServer.h"

#include <memory>

#include "support/Loopback.h"

namespace testnet {

HeadServer::HeadServer(Answer answer) : answer_(std::move(answer)) {
    ok_ = listenAnywhere(ls_, &port_);
    // The acceptor gets the handle, not the socket the destructor closes.
    if (ok_) acceptor_ = std::thread([this, h = ls_.handle()] { acceptLoop(h); });
}

HeadServer::~HeadServer() {
    // acceptLoop returns only when accept fails, so the disconnect has to come before the join.
    ls_.disconnect();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(m_);
        all.swap(workers_);
    }
    for (auto& t : all) t.join();
}

void HeadServer::acceptLoop(SocketHandle listening) {
    for (;;) {
        auto s = std::make_shared<Socket>();
        if (s->accept(listening) != 0) return;
        std::lock_guard<std::mutex> lock(m_);
        workers_.emplace_back([this, s] { serve(*s); });
    }
}

void HeadServer::serve(Socket& s) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        int n = s.recvRaw(buf, sizeof buf);
        if (n <= 0) return;
        // A read can run past the blank line, so head may also hold the first bytes of a body.
        head.append(buf, size_t(n));
    }
    answer_(s, head);
}

}  // namespace testnet
