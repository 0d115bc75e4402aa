#include "proxy/SocketFn.h"

#include "net/SocketLine.h"
#include "net/sock.h"
#include "proxy/HttpError.h"
#include "proxy/Listener.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

void SocketFn(Socket& s1) {
    ConnectCount counter;
    linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 10;
    s1.setopt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    SocketLine line(s1);
    if (!line.getline()) {
        HttpError(s1, line.tooLong() ? "Request too long" : "No request given", false, 0);
        return;
    }
    // The rest of the request path is not served yet.
    HttpError(s1, "Invalid request (no path)", false, 0);
}
