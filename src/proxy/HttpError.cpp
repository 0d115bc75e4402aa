#include "proxy/HttpError.h"

#include <cstring>
#include <string>

#include "net/sock.h"

void HttpError(Socket& s, const char* msg, bool winerr, unsigned long err) {
    // Read the thread's last error before anything is sent, so the page
    // explains the caller's failed call and not one of ours.
    if (winerr && err == 0) err = unsigned(plat::lastSocketError());

    // The page goes out in one write: pieces written one by one on a fresh
    // connection would each wait for the acknowledgement of the one before.
    std::string page;
    page.reserve(256 + 2 * strlen(msg));
    page += "HTTP/1.0 400 Hushnet Detected Error\r\nContent-Type: text/html\r\n\r\n"
            "<html><head><title>Hushnet error: ";
    page += msg;
    page += "</title></head><body>\r\n<h1>Hushnet error</h1><h2>";
    page += msg;
    page += "</h2>\r\n";
    if (winerr) {
        char description[1024];
        describeSocketError(err, description, sizeof description);
        if (description[0]) {
            page += description;
            page += "\r\n";
        }
    }
    page += "</body></html>\r\n";
    s.send(page.data(), int(page.size()));
}
