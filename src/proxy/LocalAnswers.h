// Requests the worker answers itself, without a server: the program's help
// pages, small images for internal-gopher icons, local copies of files from
// the user's folder, and the transparent image for blocked requests.
#pragma once

#include <cstddef>

class Socket;
struct SettingsSnapshot;

const unsigned kPathBuffer = 1024;  // every composed file name fits in this

// The program's folder with its trailing separator ("" when unknown).
void programFolder(char out[kPathBuffer]);

// The file name a help URL (beginning with '/') asks for: the folder, then
// "help" and the URL up to any '?'. A URL that could leave the help folder
// (':', "..", a doubled slash or backslash) or would not fit names the main
// page, help/Hushnet.html.
void composeHelpName(const char* folder, const char* url, char out[kPathBuffer]);

// The image for a URL whose last segment is /internal-gopher-NAME (NAME
// without ':', '.' or '\'): folder, "images/internal-gopher-NAME.gif".
// False when the URL is not one, or the name would not fit.
bool composeGopherName(const char* folder, const char* url, char out[kPathBuffer]);

// The local copy of a URL's last segment in `localFolder` (the folder as
// the user gave it, already made absolute). False when the folder is empty,
// the segment holds '\', ':' or "..", or the name would not fit. `*part`
// points at what follows the folder in `out`, which picks the content type.
bool composeLocalName(const char* localFolder, const char* url, char out[kPathBuffer],
                      const char** part);

// The content type for a file name, by its ending.
const char* contentTypeFor(const char* name);

// Sends "200 OK" with the content type for `typeName` and the file's bytes,
// using `buf` for the chunks. False, with nothing sent, when the file is
// not a regular file that opens.
bool sendFile(Socket& s, const char* path, const char* typeName, char* buf, size_t size);

// Help URL (begins with '/'): the PAC file (PacFile.h), the page, else the
// main page, else "File not found".
void serveHelp(Socket& s, const char* url, char* buf, size_t size);

// With gopherImages or useLocal on: an internal-gopher image or, with the
// connection's useLocal on, a local copy from its localPath for `url`. True
// when one was sent.
bool serveLocalFile(Socket& s, const char* url, const SettingsSnapshot& settings, char* buf,
                    size_t size);

// The 42-byte transparent 2 x 1 GIF that stands in for a blocked request.
void sendTransparentGif(Socket& s);
extern const unsigned char kTransparentGif[42];
