#include "proxy/HttpError.h"

#include "net/sock.h"

void HttpError(Socket& s, const char* msg, bool winerr, unsigned long err) {
    // Read the thread's last error before anything is sent, so the page
    // explains the caller's failed call and not one of ours.
    if (winerr && err == 0) err = unsigned(plat::lastSocketError());

    s.send("HTTP/1.0 400 Hushnet Detected Error\r\nContent-Type: text/html\r\n\r\n"
           "<html><head><title>Hushnet error: ");
    s.send(msg);
    s.send("</title></head><body>\r\n<h1>Hushnet error</h1><h2>");
    s.send(msg);
    s.send("</h2>\r\n");
    if (winerr) {
        char description[1024];
        describeSocketError(err, description, sizeof description);
        if (description[0]) {
            s.send(description);
            s.send("\r\n");
        }
    }
    s.send("</body></html>\r\n");
}
