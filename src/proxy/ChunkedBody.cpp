#include "proxy/ChunkedBody.h"

#include "proxy/HeaderLine.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Inside a quoted extension value: a blank, a visible byte but the quote
// and the backslash, or a byte above 127.
bool isQuotedText(unsigned char c) {
    return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
           c >= 0x80;
}

// A blank, a visible byte or a byte above 127: what may follow a backslash
// inside quotes, and the bytes of a field value.
bool isTextByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

}  // namespace

bool ChunkedDecoder::afterItem(char c) {
    if (c == ';') phase_ = Phase::extNameStart;
    else if (isBlank(c)) phase_ = Phase::extBlank;
    else if (c == '\r') phase_ = Phase::sizeLF;
    else return false;
    return true;
}

bool ChunkedDecoder::step(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (phase_ <= Phase::sizeLF && ++lineBytes_ > kMaxSizeLine) return false;
    if (phase_ >= Phase::trailerStart && ++trailerBytes_ > kMaxTrailers) return false;
    switch (phase_) {
    case Phase::size: {
        int d = hexValue(c);
        if (d >= 0) {
            ++digits_;
            // The size counts against what the body may still hold, so it
            // can neither wrap round nor promise more than is taken.
            uint64_t room = maxBody_ - total_;
            if (uint64_t(d) > room || chunk_ > (room - uint64_t(d)) / 16) {
                state_ = State::tooLarge;
                return true;
            }
            chunk_ = chunk_ * 16 + uint64_t(d);
            return true;
        }
        return digits_ > 0 && afterItem(c);
    }
    case Phase::extNameStart:
        if (isTokenChar(c)) phase_ = Phase::extName;
        else if (!isBlank(c)) return false;
        return true;
    case Phase::extName:
        if (isTokenChar(c)) return true;
        if (isBlank(c)) phase_ = Phase::extAfterName;
        else if (c == '=') phase_ = Phase::extValueStart;
        else return afterItem(c);
        return true;
    case Phase::extAfterName:
        if (c == '=') {
            phase_ = Phase::extValueStart;
            return true;
        }
        [[fallthrough]];  // else only blanks before the next ";"
    case Phase::extBlank:
        if (c == ';') phase_ = Phase::extNameStart;
        else if (!isBlank(c)) return false;
        return true;
    case Phase::extValueStart:
        if (c == '"') phase_ = Phase::extQuoted;
        else if (isTokenChar(c)) phase_ = Phase::extToken;
        else if (!isBlank(c)) return false;
        return true;
    case Phase::extToken:
        return isTokenChar(c) || afterItem(c);
    case Phase::extQuoted:
        if (c == '"') phase_ = Phase::extAfterValue;
        else if (c == '\\') phase_ = Phase::extQuotedPair;
        else if (!isQuotedText(u)) return false;
        return true;
    case Phase::extQuotedPair:
        if (!isTextByte(u)) return false;
        phase_ = Phase::extQuoted;
        return true;
    case Phase::extAfterValue:
        return afterItem(c);
    case Phase::sizeLF:
        if (c != '\n') return false;
        phase_ = chunk_ == 0 ? Phase::trailerStart : Phase::data;
        return true;
    case Phase::data:
        return false;  // feed() moves data in bulk
    case Phase::dataCR:
        if (c != '\r') return false;
        phase_ = Phase::dataLF;
        return true;
    case Phase::dataLF:
        if (c != '\n') return false;
        phase_ = Phase::size;
        chunk_ = 0;
        digits_ = 0;
        lineBytes_ = 0;
        return true;
    case Phase::trailerStart:
        // A blank here would fold the line above: refused, as in a head.
        if (c == '\r') phase_ = Phase::finalLF;
        else if (isTokenChar(c)) phase_ = Phase::trailerName;
        else return false;
        return true;
    case Phase::trailerName:
        if (c == ':') phase_ = Phase::trailerValue;
        else if (!isTokenChar(c)) return false;
        return true;
    case Phase::trailerValue:
        if (c == '\r') phase_ = Phase::trailerLF;
        else if (!isTextByte(u)) return false;
        return true;
    case Phase::trailerLF:
        if (c != '\n') return false;
        phase_ = Phase::trailerStart;
        return true;
    case Phase::finalLF:
        if (c != '\n') return false;
        state_ = State::done;
        return true;
    }
    return false;
}

size_t ChunkedDecoder::feed(const char* in, size_t len, const Sink& sink) {
    size_t i = 0;
    while (i < len && state_ == State::more) {
        if (phase_ == Phase::data) {
            size_t n = len - i;
            if (uint64_t(n) > chunk_) n = size_t(chunk_);
            if (!sink.take(sink.ctx, in + i, n)) {
                state_ = State::refused;
                return i;
            }
            i += n;
            chunk_ -= n;
            total_ += n;
            if (chunk_ == 0) phase_ = Phase::dataCR;
            continue;
        }
        if (!step(in[i++])) state_ = State::invalid;
    }
    return i;
}
