// The head of an answer the proxy gives itself, without a server (the
// help pages and files, the PAC file, the block page), and the one write
// that sends a small one.
#pragma once

#include <cstdint>
#include <string>

class Socket;

// "HTTP/1.0 STATUS", the Content-Type and Content-Length lines, a
// Cache-Control line when `cacheControl` is given, and the blank line.
std::string answerHead(const char* status, const char* type, uint64_t length,
                       const char* cacheControl = nullptr);

// The head and `body` in one write: separate small writes on a fresh
// connection would each wait for the acknowledgement of the one before.
void sendSmallAnswer(Socket& s, const char* status, const char* type, const std::string& body,
                     const char* cacheControl = nullptr);
