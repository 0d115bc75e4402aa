// Descriptions of sockets-library error codes for the error page.
#include <cstdio>
#include <cstring>

#include "platform/Sockets.h"
#include "proxy/HttpError.h"

namespace {
// One row of the fallback table: a numeric error code and the English sentence shown for it. The
// text points at a string literal, so rows own nothing and stay valid for the whole run.
struct ErrorText {
    unsigned long code;
    const char* text;
};

// Searched from the top by plain comparison, so the ascending order only helps the reader; if a
// code were listed twice, the first row would win. The numbering has gaps (10071 is followed by
// 10091), and a code in a gap, such as 10080, ends up as a bare number.
const ErrorText kErrorTexts[] = {
    {10004, "A blocking call was cancelled (WSAEINTR)"},
    {10009, "Bad function (WSAEBADF)"},
    {10013, "Invalid broadcast attempt (WSAEACCES)"},
    {10014, "An invalid parameter was passed (WSAEFAULT)"},
    {10022, "The socket is not bound to an address (WSAEINVAL)"},
    {10024, "No more file descriptors are available (WSAEMFILE)"},
    {10035, "This call would block, but the socket is non-blocking (WSAEWOULDBLOCK)"},
    {10036, "A blocking call is in progress (WSAEINPROGRESS)"},
    {10037, "The routine has completed, so can't be cancelled (WSAEALREADY)"},
    {10038, "The descriptor is not a socket (WSAENOTSOCK)"},
    {10039, "A destination address is required (WSAEDESTADDRREQ)"},
    {10040, "More data is available than will fit in the buffer (WSAEMSGSIZE)"},
    {10041, "This protocol is no good for this socket (WSAEPROTOTYPE)"},
    {10042, "Unknown protocol option (WSAENOPROTOOPT)"},
    {10043, "This protocol is not supported (WSAEPROTONOSUPPORT)"},
    {10044, "This socket type is not supoprted (WSAESOCKTNOSUPPORT)"},
    {10045, "Operation not supported by this socket (WSAEOPNOTSUPP)"},
    {10046, "This protocol family is not supported (WSAEPFNOSUPPORT)"},
    {10047, "This adapter family is not supported (WSAEAFNOSUPPORT)"},
    {10048, "The required address is already in use (WSAEADDRINUSE)"},
    {10049, "The specified address is not available (WSAEADDRNOTAVAIL)"},
    {10050, "The network has failed (WSAENETDOWN)"},
    {10051, "The network can't be reached (WSAENETUNREACH)"},
    {10052, "WinSock dropped the network connection (WSAENETRESET)"},
    {10053, "The virtual circuit was aborted due to timeout or failue (WSAECONNABORTED)"},
    {10054, "The virtual circuit was reset at the other end (WSAECONNRESET)"},
    {10055, "No buffer space available (WSAENOBUFS)"},
    {10056, "The socket is already connected (WSAEISCONN)"},
    {10057, "The socket is not connected (WSAENOTCONN)"},
    {10058, "The socket has been shut down (WSAESHUTDOWN)"},
    {10059, "Undocumented error (WSAETOOMANYREFS)"},
    {10060, "Connect attempt timed out (WSAETIMEDOUT)"},
    {10061, "The connection attempt was rejected (WSAECONNREFUSED)"},
    {10062, "Undocumented error (WSAELOOP)"},
    {10063, "Name too long (WSAENAMETOOLONG)"},
    {10064, "The destination host is down (WSAEHOSTDOWN)"},
    {10065, "The destination can't be reached (WSAEHOSTUNREACH)"},
    {10066, "Undocumented error (WSAENOTEMPTY)"},
    {10067, "Undocumented error (WSAEPROCLIM)"},
    {10068, "Undocumented error (WSAEUSERS)"},
    {10069, "Undocumented error (WSAEDQUOT)"},
    {10070, "Undocumented error (WSAESTALE)"},
    {10071, "Undocumented error (WSAEREMOTE)"},
    {10091, "Network not ready for communication (WSASYSNOTREADY)"},
    {10092, "WinSock version not supported (WSAVERNOTSUPPORTED)"},
    {10093, "WinSock was not initialised correctly (WSANOTINITIALISED)"},
    {10101, "Circuit closed gracefully (WSAEDISCON)"},
    {11001, "Host not found (WSAHOST_NOT_FOUND)"},
    {11002, "Host name unknown at this time; try again (WSATRY_AGAIN)"},
    {11003, "A non-recoverable error occured looking up the host name (WSANO_RECOVERY)"},
    {11004, "The host doesn't exist (WSANO_DATA)"},
};

}  // namespace

// Tries three sources in turn: the system's own text, the table above, then the number itself. Any
// nonzero code therefore gets some description, cut to fit if needed, while code 0 gives an empty
// string.
void describeSocketError(unsigned long err, char* out, unsigned size) {
    // Must come before the first write: with a size of 0 there is no room even for the terminator.
    if (size == 0) return;
    // From here on the caller has a valid string, also on the early return for code 0.
    out[0] = 0;
    if (err == 0) return;
    // The system's wording takes precedence, so the table matters only for codes the system call
    // reports no text for.
    if (plat::systemErrorText(err, out, size)) return;
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == err) {
            // snprintf cuts a long text and still terminates it: with a size of 8, code 11001
            // gives "Host no".
            snprintf(out, size, "%s", e.text);
            return;
        }
    }
    // Reached when neither source knows the code: 10080 becomes "Error number 10080". The cast
    // matches the argument to %d.
    snprintf(out, size, "Error number %d", int(err));
}
