#include "proxy/HttpError.h"

#include <cstring>
#include <memory>
#include <new>

#include "net/sock.h"

namespace {
const char kHead[] =
    "HTTP/1.0 400 Hushnet Detected Error\r\nContent-Type: text/html\r\n\r\n"
    "<html><head><title>Hushnet error: ";
const char kMiddle[] = "</title></head><body>\r\n<h1>Hushnet error</h1><h2>";
const char kAfterMessage[] = "</h2>\r\n";
const char kLineEnd[] = "\r\n";
const char kTail[] = "</body></html>\r\n";
}  // namespace

void HttpError(Socket& s, const char* msg, bool winerr, unsigned long err) {
    // Read the thread's last error before anything is sent, so the page
    // explains the caller's failed call and not one of ours.
    if (winerr && err == 0) err = unsigned(plat::lastSocketError());

    char description[1024];
    description[0] = 0;
    if (winerr) describeSocketError(err, description, sizeof description);
    const char* pieces[] = {kHead, msg, kMiddle, msg, kAfterMessage, description,
                            description[0] ? kLineEnd : "", kTail};

    // The page goes out in one write: pieces written one by one on a fresh
    // connection would each wait for the acknowledgement of the one before.
    size_t total = 0;
    for (const char* p : pieces) total += strlen(p);
    std::unique_ptr<char[]> page(new (std::nothrow) char[total]);
    if (!page) {
        for (const char* p : pieces) s.send(p);  // short of memory: piece by piece
        return;
    }
    size_t at = 0;
    for (const char* p : pieces) {
        size_t n = strlen(p);
        memcpy(page.get() + at, p, n);
        at += n;
    }
    s.send(page.get(), int(total));
}
