// A load at a fixed offered rate: one GET per connection (Connection: close),
// started on a schedule whatever the answers do, so a slow answer cannot
// hold the next request back (wrk waits for each answer before it sends the
// next one). A request's latency is counted from the moment it was due to
// the end of its answer: time spent waiting to connect counts as well.
//
//   paced_load PORT RATE SECONDS TARGET HOSTHEADER [THREADS]
//
// Prints one line: RESULT offered=N done=N errors=N late=N duration_us=N
// p50_us=N p90_us=N p99_us=N p999_us=N max_us=N connect_p99_us=N (due to
// connected: the part of the latency spent before the request could go). Loopback only (127.0.0.1:PORT).
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

const int kMostOpen = 8192;       // connections in flight per thread
const int kSettleSeconds = 5;     // answers still awaited after the schedule

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Conn {
    int64_t due;
    int64_t connected = 0;
    bool sent = false;
    bool ok = false;    // the answer began with a 200 status line
    size_t got = 0;
};

struct Result {
    long offered = 0, done = 0, errors = 0, late = 0;
    std::vector<uint32_t> latencyUs;
    std::vector<uint32_t> connectUs;  // due to connected, of the same requests
};

void run(int port, double rate, int seconds, const std::string& request, Result& r) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::unordered_map<int, Conn> open;
    const int64_t interval = int64_t(1e9 / rate);
    const int64_t start = nowNs();
    const int64_t end = start + int64_t(seconds) * 1000000000;
    const int64_t settle = end + int64_t(kSettleSeconds) * 1000000000;
    int64_t due = start;
    epoll_event events[256];
    char buf[65536];
    auto finish = [&](int fd, bool error) {
        Conn& c = open[fd];
        if (error || !c.ok) {
            ++r.errors;
        } else {
            ++r.done;
            r.latencyUs.push_back(uint32_t((nowNs() - c.due) / 1000));
            r.connectUs.push_back(uint32_t((c.connected - c.due) / 1000));
        }
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        open.erase(fd);
    };
    for (;;) {
        int64_t now = nowNs();
        while (due <= now && due < end) {
            ++r.offered;
            if (int(open.size()) >= kMostOpen) {
                ++r.late;
                due += interval;
                continue;
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++r.errors;
                due += interval;
                continue;
            }
            Conn c;
            c.due = due;
            open[fd] = c;
            if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
                finish(fd, true);
            } else {
                epoll_event ev;
                ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
                ev.data.fd = fd;
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
            }
            due += interval;
        }
        if (now >= settle || (due >= end && open.empty())) break;
        int64_t waitNs = due < end ? std::max<int64_t>(0, due - nowNs()) : 10000000;
        timespec t = {time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
        int n = epoll_pwait2(ep, events, 256, &t, nullptr);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            auto it = open.find(fd);
            if (it == open.end()) continue;
            Conn& c = it->second;
            if (!c.sent && (events[i].events & EPOLLOUT)) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err || send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                    finish(fd, true);
                    continue;
                }
                c.sent = true;
                c.connected = nowNs();
                epoll_event ev;
                ev.events = EPOLLIN | EPOLLRDHUP;
                ev.data.fd = fd;
                epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
                continue;
            }
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                for (;;) {
                    ssize_t got = recv(fd, buf, sizeof buf, 0);
                    if (got > 0) {
                        if (c.got == 0) c.ok = got >= 12 && memcmp(buf, "HTTP/1.", 7) == 0 && memcmp(buf + 8, " 200", 4) == 0;
                        c.got += size_t(got);
                        continue;
                    }
                    if (got == 0) finish(fd, false);
                    else if (errno != EAGAIN) finish(fd, true);
                    break;
                }
            }
        }
    }
    for (auto& kv : open) {
        ++r.errors;  // no answer within the settling time
        close(kv.first);
    }
    close(ep);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s PORT RATE SECONDS TARGET HOSTHEADER [THREADS]\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    double rate = atof(argv[2]);
    int seconds = atoi(argv[3]);
    std::string request = std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: " + argv[5] +
                          "\r\nUser-Agent: hushnet-bench\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    int threads = argc > 6 ? atoi(argv[6]) : 2;
    std::vector<Result> results(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    int64_t start = nowNs();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(run, port, rate / threads, seconds, std::cref(request), std::ref(results[size_t(t)]));
    for (auto& w : workers) w.join();
    int64_t spent = nowNs() - start;
    Result all;
    for (Result& r : results) {
        all.offered += r.offered;
        all.done += r.done;
        all.errors += r.errors;
        all.late += r.late;
        all.latencyUs.insert(all.latencyUs.end(), r.latencyUs.begin(), r.latencyUs.end());
        all.connectUs.insert(all.connectUs.end(), r.connectUs.begin(), r.connectUs.end());
    }
    std::sort(all.latencyUs.begin(), all.latencyUs.end());
    std::sort(all.connectUs.begin(), all.connectUs.end());
    auto pct = [&](double p) -> unsigned long {
        if (all.latencyUs.empty()) return 0;
        size_t i = size_t(p / 100.0 * double(all.latencyUs.size() - 1));
        return all.latencyUs[i];
    };
    printf("RESULT offered=%ld done=%ld errors=%ld late=%ld duration_us=%lld p50_us=%lu p90_us=%lu "
           "p99_us=%lu p999_us=%lu max_us=%lu connect_p99_us=%lu\n",
           all.offered, all.done, all.errors, all.late, (long long)(spent / 1000), pct(50), pct(90), pct(99),
           pct(99.9),
           all.latencyUs.empty() ? 0ul : (unsigned long)all.latencyUs.back(),
           all.connectUs.empty() ? 0ul : (unsigned long)all.connectUs[size_t(0.99 * double(all.connectUs.size() - 1))]);
    return 0;
}
