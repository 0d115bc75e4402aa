// The parts of reg::Key that are the same on both systems: typed reads on
// top of each system's readRaw.
#include "platform/Registry.h"

#include <string.h>

#include <vector>

namespace reg {

bool Key::readDword(const char* name, uint32_t* value) const {
    unsigned char bytes[4];
    uint32_t got = 0;
    if (!readRaw(name, bytes, sizeof bytes, &got) || got != 4) return false;
    *value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
             (uint32_t(bytes[3]) << 24);
    return true;
}

bool Key::readText(const char* name, char* buf, uint32_t size) const {
    if (!isOpen() || size == 0) return false;
    // Read aside first: a failed read must leave the caller's text alone.
    std::vector<char> data(size);
    uint32_t got = 0;
    Type type = Type::none;
    if (!readRaw(name, data.data(), size, &got, &type) || type != Type::sz || got > size)
        return false;
    size_t len = strnlen(data.data(), got);
    if (len == size) return false;  // no room for the terminator
    memcpy(buf, data.data(), len);
    buf[len] = '\0';
    return true;
}

}  // namespace reg
