// Descriptions of sockets-library error codes for the error page and the
// messages on standard error: words first, as people know them, then the
// code's WinSock name for whoever looks it up ("Connection refused
// (WSAECONNREFUSED)"). The Linux build reports WinSock codes too.
#include <cstdio>
#include <cstring>

#include "platform/Sockets.h"
#include "proxy/HttpError.h"

namespace {
struct ErrorText {
    unsigned long code;
    const char* name;
    const char* words;  // when the system has none of its own
};

const ErrorText kErrorTexts[] = {
    {10004, "WSAEINTR", "Interrupted system call"},
    {10009, "WSAEBADF", "Bad file descriptor"},
    {10013, "WSAEACCES", "Permission denied"},
    {10014, "WSAEFAULT", "Bad address"},
    {10022, "WSAEINVAL", "Invalid argument"},
    {10024, "WSAEMFILE", "Too many open files"},
    {10035, "WSAEWOULDBLOCK", "Resource temporarily unavailable"},
    {10036, "WSAEINPROGRESS", "Operation now in progress"},
    {10037, "WSAEALREADY", "Operation already in progress"},
    {10038, "WSAENOTSOCK", "Socket operation on non-socket"},
    {10039, "WSAEDESTADDRREQ", "Destination address required"},
    {10040, "WSAEMSGSIZE", "Message too long"},
    {10041, "WSAEPROTOTYPE", "Protocol wrong type for socket"},
    {10042, "WSAENOPROTOOPT", "Protocol not available"},
    {10043, "WSAEPROTONOSUPPORT", "Protocol not supported"},
    {10044, "WSAESOCKTNOSUPPORT", "Socket type not supported"},
    {10045, "WSAEOPNOTSUPP", "Operation not supported"},
    {10046, "WSAEPFNOSUPPORT", "Protocol family not supported"},
    {10047, "WSAEAFNOSUPPORT", "Address family not supported"},
    {10048, "WSAEADDRINUSE", "Address already in use"},
    {10049, "WSAEADDRNOTAVAIL", "Address not available"},
    {10050, "WSAENETDOWN", "Network is down"},
    {10051, "WSAENETUNREACH", "Network is unreachable"},
    {10052, "WSAENETRESET", "Connection dropped by the network"},
    {10053, "WSAECONNABORTED", "Connection aborted"},
    {10054, "WSAECONNRESET", "Connection reset by peer"},
    {10055, "WSAENOBUFS", "No buffer space available"},
    {10056, "WSAEISCONN", "Socket is already connected"},
    {10057, "WSAENOTCONN", "Socket is not connected"},
    {10058, "WSAESHUTDOWN", "Socket has been shut down"},
    {10059, "WSAETOOMANYREFS", "Too many references"},
    {10060, "WSAETIMEDOUT", "Connection timed out"},
    {10061, "WSAECONNREFUSED", "Connection refused"},
    {10062, "WSAELOOP", "Too many levels of symbolic links"},
    {10063, "WSAENAMETOOLONG", "Name too long"},
    {10064, "WSAEHOSTDOWN", "Host is down"},
    {10065, "WSAEHOSTUNREACH", "No route to host"},
    {10066, "WSAENOTEMPTY", "Directory not empty"},
    {10067, "WSAEPROCLIM", "Too many processes"},
    {10068, "WSAEUSERS", "Too many users"},
    {10069, "WSAEDQUOT", "Disk quota exceeded"},
    {10070, "WSAESTALE", "Stale file handle"},
    {10071, "WSAEREMOTE", "Object is remote"},
    {10091, "WSASYSNOTREADY", "Network subsystem is unavailable"},
    {10092, "WSAVERNOTSUPPORTED", "Sockets library version not supported"},
    {10093, "WSANOTINITIALISED", "Sockets library not started"},
    {10101, "WSAEDISCON", "Connection closed by the other end"},
    {11001, "WSAHOST_NOT_FOUND", "Host not found"},
    {11002, "WSATRY_AGAIN", "Temporary failure in name resolution; try again"},
    {11003, "WSANO_RECOVERY", "Non-recoverable failure in name resolution"},
    {11004, "WSANO_DATA", "The name has no address"},
};

const ErrorText* find(unsigned long code) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code) return &e;
    return nullptr;
}

// A system text ends in a full stop and a line break, which would come
// between the words and the name.
void trimEnd(char* text) {
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                 text[n - 1] == '.'))
        text[--n] = 0;
}

}  // namespace

void describeSocketError(unsigned long err, char* out, unsigned size) {
    if (size == 0) return;
    out[0] = 0;
    if (err == 0) return;
    const ErrorText* known = find(err);
    char words[512];
    if (plat::systemErrorText(err, words, sizeof words)) {
        trimEnd(words);
    } else if (known) {
        snprintf(words, sizeof words, "%s", known->words);
    } else {
        snprintf(out, size, "Error number %lu", err);
        return;
    }
    if (known)
        snprintf(out, size, "%s (%s)", words, known->name);
    else
        snprintf(out, size, "%s", words);
}
