// The chunked framing of a request body, read strictly: chunk sizes in
// hexadecimal, chunk extensions as the grammar allows them, every line
// ended by CR LF, the last chunk and a trailer section of well-formed
// field lines. Anything else is refused rather than guessed at, since the
// body goes on with a framing of this proxy's making and every byte of it
// must be what the browser meant. A pure decoder over bytes, fed in pieces
// of any size, so it can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>

class ChunkedDecoder {
public:
    enum class State {
        more,      // the body goes on: feed the next bytes
        done,      // the last chunk and the trailer section have been read
        invalid,   // bad framing: "Invalid chunked body"
        tooLarge,  // the chunks add up to more than the limit
        refused,   // the sink took no more
    };

    // Body bytes found in the input, in order.
    struct Sink {
        bool (*take)(void* ctx, const char* bytes, size_t n);  // false: stop (no room)
        void* ctx;
    };

    // Longest chunk-size line (size and extensions) and trailer section.
    static const uint32_t kMaxSizeLine = 4096;
    static const uint32_t kMaxTrailers = 16 * 1024;

    explicit ChunkedDecoder(uint64_t maxBody) : maxBody_(maxBody) {}

    // Reads up to `len` bytes of the framed body, handing the data of each
    // chunk to `sink`. Returns how many input bytes belong to the body:
    // all of them, unless the body ended (done) or was refused within
    // them, or the sink refused them.
    size_t feed(const char* in, size_t len, const Sink& sink);

    State state() const { return state_; }
    // The body bytes decoded so far.
    uint64_t bodyLength() const { return total_; }

private:
    enum class Phase {
        size,          // hex digits of a chunk size
        extBlank,      // blanks before a ";" or the line end
        extNameStart,  // after ";" (and blanks): the first byte of a name
        extName,
        extAfterName,  // blanks before "=" or another ";"
        extValueStart, // after "=" (and blanks)
        extToken,
        extQuoted,
        extQuotedPair, // after a backslash inside quotes
        extAfterValue, // after a quoted value's closing quote
        sizeLF,        // the LF after the size line's CR
        data,
        dataCR,        // the CR LF after a chunk's data
        dataLF,
        trailerStart,  // the start of a trailer line, or the final CR
        trailerName,
        trailerValue,
        trailerLF,     // the LF after a trailer line's CR
        finalLF,       // the LF that ends the body
    };

    // One byte of a size line or a trailer line; false: invalid.
    bool step(char c);
    // After a size or an extension's name or value: the next extension,
    // blanks before one, or the line's end; false for anything else.
    bool afterItem(char c);

    uint64_t maxBody_;
    State state_ = State::more;
    Phase phase_ = Phase::size;
    uint64_t chunk_ = 0;      // the size being read, then what is left of the chunk
    unsigned digits_ = 0;     // hex digits of this size line
    uint32_t lineBytes_ = 0;  // bytes of this size line
    uint32_t trailerBytes_ = 0;
    uint64_t total_ = 0;
};
