#include "proxy/LocalAnswers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/sock.h"
#include "platform/Paths.h"
#include "platform/TextCase.h"
#include "proxy/HttpError.h"
#include "proxy/Listener.h"
#include "proxy/PacFile.h"
#include "proxy/SmallAnswer.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

const unsigned char kTransparentGif[42] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C,
    0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x04, 0x00, 0x3B,
};

namespace {

const char kMainPage[] = "/Hushnet.html";

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The URL's final segment with its slash; the whole URL when it has none.
const char* lastSegment(const char* url) {
    const char* slash = strrchr(url, '/');
    return slash ? slash : url;
}

// Joins the pieces into `out`; false (and nothing usable) when they do not
// fit in kPathBuffer with the terminator.
bool joinName(char out[kPathBuffer], const char* a, const char* b, size_t bLen, const char* c,
              const char* d) {
    size_t la = strlen(a), lc = strlen(c), ld = strlen(d);
    out[0] = 0;
    if (la + bLen + lc + ld >= kPathBuffer) return false;
    memcpy(out, a, la);
    memcpy(out + la, b, bLen);
    memcpy(out + la + bLen, c, lc);
    memcpy(out + la + bLen + lc, d, ld + 1);
    return true;
}

// A relative localPath is taken from the folder relative user files use.
bool absoluteLocalFolder(const char* userFolder, char out[kPathBuffer]) {
    if (!userFolder[0]) return false;
    std::string folder = plat::userFilePath(gfullfilename, userFolder);
    if (folder.size() >= kPathBuffer) {
        out[0] = 0;
        return false;
    }
    memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}

}  // namespace

void programFolder(char out[kPathBuffer]) {
    size_t n = size_t(gpartfilename - gfullfilename);
    if (n >= kPathBuffer) n = 0;
    memcpy(out, gfullfilename, n);
    out[n] = 0;
}

void composeHelpName(const char* folder, const char* url, char out[kPathBuffer]) {
    size_t len = 0;
    bool mainPage = false;
    for (const char* p = url; *p; ++p) {
        if (*p == ':' || (p[0] == '.' && p[1] == '.') || (isSlash(p[0]) && isSlash(p[1]))) {
            mainPage = true;
            break;
        }
        if (*p == '?') break;  // the query names no file
        ++len;
    }
    size_t folderLen = strlen(folder);
    if (mainPage || folderLen + 4 + len > kPathBuffer - 1) {
        joinName(out, folder, "help", 4, kMainPage, "");
        return;
    }
    memcpy(out, folder, folderLen);
    memcpy(out + folderLen, "help", 4);
    memcpy(out + folderLen + 4, url, len);
    out[folderLen + 4 + len] = 0;
}

bool composeGopherName(const char* folder, const char* url, char out[kPathBuffer]) {
    const char* last = lastSegment(url);
    if (!startsWithNoCase(last, "/internal-gopher-")) return false;
    if (strpbrk(last + 17, ":.\\")) return false;
    return joinName(out, folder, "images", 6, last, ".gif");
}

bool composeLocalName(const char* localFolder, const char* url, char out[kPathBuffer],
                      const char** part) {
    // Without a folder the name would be the segment alone: a file at the
    // root of the file system.
    if (!localFolder[0]) return false;
    const char* last = lastSegment(url);
    if (strpbrk(last, "\\:") || strstr(last, "..")) return false;
    size_t n = strlen(localFolder);
    char end = localFolder[n - 1];
    bool hasSeparator = end == plat::kPathSeparator || end == '/';
    const char sep[2] = {plat::kPathSeparator, 0};
    if (!joinName(out, localFolder, hasSeparator ? "" : sep, hasSeparator ? 0 : 1, last, ""))
        return false;
    *part = out + n;
    return true;
}

const char* contentTypeFor(const char* name) {
    if (endsWithNoCase(name, ".html") || endsWithNoCase(name, ".htm")) return "text/html";
    if (endsWithNoCase(name, ".gif")) return "image/gif";
    if (endsWithNoCase(name, ".jpeg") || endsWithNoCase(name, ".jpg")) return "image/jpeg";
    if (endsWithNoCase(name, ".zip")) return "application/x-zip-compressed";
    if (endsWithNoCase(name, ".cab") || endsWithNoCase(name, ".dll") || endsWithNoCase(name, ".exe"))
        return "application/octet-stream";
    return "text/plain";
}

bool sendFile(Socket& s, const char* path, const char* typeName, char* buf, size_t size) {
    // A folder opens on Linux and a device name (CON, NUL ...) opens a device
    // on Windows: only regular files are answers.
    if (!plat::isRegularFile(path)) return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    int64_t length = plat::fileLength(f);
    if (length < 0) {
        fclose(f);
        return false;
    }
    const std::string head = answerHead("200 OK", contentTypeFor(typeName), uint64_t(length));
    // The head and the file's first bytes go out in one write (a small
    // page in a single one), as sendSmallAnswer sends its answers.
    size_t used = 0;
    if (head.size() < size) {
        memcpy(buf, head.data(), head.size());
        used = head.size();
    } else {
        s.send(head.data(), int(head.size()));
    }
    uint64_t remaining = uint64_t(length);
    for (;;) {
        size_t room = size - used;
        size_t ask = remaining < room ? size_t(remaining) : room;
        size_t got = ask ? fread(buf + used, 1, ask, f) : 0;
        if (used + got) s.send(buf, int(used + got));
        used = 0;
        // A file that shrank while being sent ends the answer; the browser
        // sees the connection close short of the announced length.
        if (got < ask) break;
        remaining -= got;
        if (remaining == 0 || !s.open()) break;
    }
    fclose(f);
    return true;
}

void serveHelp(Socket& s, const char* url, char* buf, size_t size) {
    if (isPacPath(url)) {
        const unsigned short serving = listeningPort();
        sendPacFile(s, serving ? serving : myPort);
        return;
    }
    char folder[kPathBuffer];
    programFolder(folder);
    char name[kPathBuffer];
    composeHelpName(folder, url, name);
    if (name[0] && sendFile(s, name, name + strlen(folder), buf, size)) return;
    if (joinName(name, folder, "help", 4, kMainPage, "") &&
        sendFile(s, name, name + strlen(folder), buf, size))
        return;
    HttpError(s, "File not found", false, 0);
}

bool serveLocalFile(Socket& s, const char* url, const SettingsSnapshot& settings, char* buf,
                    size_t size) {
    char folder[kPathBuffer];
    programFolder(folder);
    char name[kPathBuffer];
    if (composeGopherName(folder, url, name) &&
        sendFile(s, name, name + strlen(folder), buf, size))
        return true;
    char local[kPathBuffer];
    const char* part;
    if (settings.useLocal && absoluteLocalFolder(settings.localPath, local) &&
        composeLocalName(local, url, name, &part) &&
        sendFile(s, name, part, buf, size))
        return true;
    return false;
}

void sendTransparentGif(Socket& s) {
    static const char kHead[] = "HTTP/1.0 200 OK\r\nContent-Length: 42\r\nContent-Type: image/gif\r\n\r\n";
    char answer[sizeof kHead - 1 + sizeof kTransparentGif];
    memcpy(answer, kHead, sizeof kHead - 1);
    memcpy(answer + sizeof kHead - 1, kTransparentGif, sizeof kTransparentGif);
    s.send(answer, int(sizeof answer));
}
