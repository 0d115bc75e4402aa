#include "proxy/PacFile.h"

#include <cstdio>
#include <cstring>

#include "proxy/SmallAnswer.h"

const char* const kPacPaths[3] = {"/hushnet.pac", "/proxy.pac", "/wpad.dat"};

bool isPacPath(const char* url) {
    size_t len = strcspn(url, "?");
    for (const char* path : kPacPaths)
        if (strlen(path) == len && strncmp(url, path, len) == 0) return true;
    return false;
}

std::string pacScript(unsigned short port) {
    // Only what every PAC engine has (Chromium, Firefox, WinHTTP, Wine's
    // jscript): no name is resolved here, so the script never waits for DNS.
    char proxy[32];
    snprintf(proxy, sizeof proxy, "127.0.0.1:%u", unsigned(port));
    std::string s =
        "// Hushnet: every address through Hushnet, straight to the site when\r\n"
        "// Hushnet is not running.\r\n"
        "function FindProxyForURL(url, host) {\r\n"
        "  host = host.toLowerCase();\r\n"
        "  if (isPlainHostName(host) || host == \"localhost\" || dnsDomainIs(host, \".localhost\") ||\r\n"
        "      /^127\\.\\d+\\.\\d+\\.\\d+$/.test(host) || host == \"::1\" || host == \"[::1]\")\r\n"
        "    return \"DIRECT\";\r\n"
        "  return \"PROXY ";
    s += proxy;
    s += "; DIRECT\";\r\n}\r\n";
    return s;
}

std::string pacAddress(unsigned short port) {
    char text[48];
    snprintf(text, sizeof text, "http://127.0.0.1:%u%s", unsigned(port), kPacPaths[0]);
    return text;
}

void sendPacFile(Socket& s, unsigned short port) {
    sendSmallAnswer(s, "200 OK", "application/x-ns-proxy-autoconfig", pacScript(port), "no-cache");
}
