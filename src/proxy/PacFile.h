// The proxy auto-configuration file a browser (or the system's proxy
// settings) is pointed at: everything through this proxy, with DIRECT as
// the fallback, so a browser that uses it still works while the proxy is
// not running. Plain host names, localhost and loopback addresses go
// DIRECT: they name this machine or its network, never an advertiser.
#pragma once

#include <string>

class Socket;

// The addresses it is served at (the first is the one the program gives
// out): "/hushnet.pac", and the names browsers look for by themselves.
extern const char* const kPacPaths[3];

// Whether a help URL (beginning with '/'; a query is ignored) names the
// PAC file.
bool isPacPath(const char* url);

// The script for a proxy on 127.0.0.1:`port`.
std::string pacScript(unsigned short port);

// The PAC file's address for a proxy on `port`:
// "http://127.0.0.1:PORT/hushnet.pac".
std::string pacAddress(unsigned short port);

// Sends the script as application/x-ns-proxy-autoconfig.
void sendPacFile(Socket& s, unsigned short port);
