// The yardstick of the Windows benchmark: about the least a Winsock proxy
// can do for a request. One thread per connection, blocking calls, no
// readiness checks: read the head, connect to the URL's host and port,
// send the request line with the path only and the rest of the head as it
// came, then pass the answer on until the server closes. A name that does
// not resolve or a refused connection gets a one-line 502. Built for the
// benchmark only (bench/windows.py), never part of the program.
//   yardstick_relay.exe PORT
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void sendAll(SOCKET s, const char* p, int n) {
    while (n > 0) {
        int k = send(s, p, n, 0);
        if (k <= 0) return;
        p += k;
        n -= k;
    }
}

static DWORD WINAPI serve(void* arg) {
    SOCKET c = SOCKET(reinterpret_cast<UINT_PTR>(arg));
    char head[16384];
    int got = 0;
    char* end = nullptr;
    while (!end && got < int(sizeof head) - 1) {
        int k = recv(c, head + got, int(sizeof head) - 1 - got, 0);
        if (k <= 0) break;
        got += k;
        head[got] = 0;
        end = strstr(head, "\r\n\r\n");
    }
    char method[16], host[256], path[8192];
    int port = 80;
    if (end && sscanf(head, "%15s http://%255[^/ ]%8191s", method, host, path) == 3) {
        if (char* colon = strchr(host, ':')) {
            *colon = 0;
            port = atoi(colon + 1);
        }
        addrinfo hints = {}, *found = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        SOCKET s = INVALID_SOCKET;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
            sockaddr_in sa = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
            freeaddrinfo(found);
            sa.sin_port = htons(u_short(port));
            s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                closesocket(s);
                s = INVALID_SOCKET;
            }
        }
        if (s == INVALID_SOCKET) {
            const char bad[] = "HTTP/1.0 502 Bad Gateway\r\n\r\nno connection\r\n";
            sendAll(c, bad, int(sizeof bad - 1));
        } else {
            char line[8448];
            int n = snprintf(line, sizeof line, "%s %s HTTP/1.0\r\n", method, path);
            sendAll(s, line, n);
            char* rest = strstr(head, "\r\n") + 2;
            sendAll(s, rest, int(head + got - rest));
            char buf[65536];
            int k;
            while ((k = recv(s, buf, sizeof buf, 0)) > 0) sendAll(c, buf, k);
            closesocket(s);
        }
    }
    shutdown(c, SD_SEND);
    closesocket(c);
    return 0;
}

int main(int argc, char** argv) {
    WSADATA data;
    if (argc < 2 || WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(u_short(atoi(argv[1])));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 1024) != 0) return 1;
    for (;;) {
        SOCKET c = accept(ls, nullptr, nullptr);
        if (c == INVALID_SOCKET) continue;
        HANDLE t = CreateThread(nullptr, 0, serve, reinterpret_cast<void*>(UINT_PTR(c)), 0, nullptr);
        if (t) CloseHandle(t); else closesocket(c);
    }
}
