#include "proxy/SmallAnswer.h"

#include "net/sock.h"

std::string answerHead(const char* status, const char* type, uint64_t length,
                       const char* cacheControl) {
    std::string head = "HTTP/1.0 ";
    head += status;
    head += "\r\nContent-Type: ";
    head += type;
    head += "\r\nContent-Length: ";
    head += std::to_string(length);
    if (cacheControl) {
        head += "\r\nCache-Control: ";
        head += cacheControl;
    }
    head += "\r\n\r\n";
    return head;
}

void sendSmallAnswer(Socket& s, const char* status, const char* type, const std::string& body,
                     const char* cacheControl) {
    std::string answer = answerHead(status, type, body.size(), cacheControl);
    answer += body;
    s.send(answer.data(), int(answer.size()));
}
