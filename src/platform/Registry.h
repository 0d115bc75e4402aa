// A key under HKEY_CURRENT_USER, as all settings code uses it.
//
// On Windows this is the real registry. On Linux it is a REGEDIT4 file (the
// format `regedit /e` writes, so settings move between the two systems),
// named by $HUSHNET_REGISTRY, default $XDG_CONFIG_HOME/hushnet/registry.reg
// (~/.config/hushnet/registry.reg). The file store keeps registry semantics:
// case-insensitive, case-preserving names, REG_DWORD and REG_SZ values,
// subkeys, enumeration by index, deletion of keys and values.
//
// Writes through the file store are batched: all changes made while a
// writable key (or an explicit RegBatch) is open reach the file as one
// atomic rewrite when the outermost one closes, under a lock on the file, so
// a crash leaves the old or the new settings and two processes do not lose
// each other's changes.
#pragma once

#include <cstdint>

namespace reg {

enum class Type { none, dword, sz, other };

class Key {
public:
    Key();
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens an existing key for reading (RegOpenKeyEx, KEY_READ). `path` is
    // relative to HKEY_CURRENT_USER, or to `parent` in the second form.
    bool open(const char* path);
    bool open(const Key& parent, const char* name);
    // Creates or opens a key for reading and writing (RegCreateKeyEx).
    // `existed`, if given, tells whether the key was there already.
    bool create(const char* path, bool* existed = nullptr);
    bool create(const Key& parent, const char* name, bool* existed = nullptr);
    void close();
    bool isOpen() const;

    // Reads a value into `buf` (RegQueryValueEx): false when there is no such
    // value or its data does not fit in `size` bytes. `type` receives the
    // stored type. For texts use readText, which also insists on a
    // terminator within the buffer.
    bool readRaw(const char* name, void* buf, uint32_t size, uint32_t* got = nullptr,
                 Type* type = nullptr) const;
    // A REG_DWORD (or any 4-byte value, as RegQueryValueEx reads it).
    bool readDword(const char* name, uint32_t* value) const;
    // A text of at most size-1 characters, NUL-terminated within `size`
    // bytes; anything else (too long, not a string) counts as missing and
    // leaves `buf` unchanged.
    bool readText(const char* name, char* buf, uint32_t size) const;

    bool writeDword(const char* name, uint32_t value);
    bool writeText(const char* name, const char* text);  // REG_SZ, NUL stored
    bool deleteValue(const char* name);

    // Name of the subkey at `index` (RegEnumKeyEx); false past the end or
    // when the name does not fit.
    bool enumKey(uint32_t index, char* name, uint32_t size) const;
    // Deletes a subkey that has no subkeys of its own (RegDeleteKey).
    bool deleteKey(const char* name);

private:
    struct Impl;
    Impl* impl;
};

// Groups every change made while it lives into one rewrite of the file
// store (no effect on Windows, where each call reaches the registry itself).
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // False when the changes could not be written (the store is unchanged).
    // Checked by callers that must report a failed save.
    static bool lastCommitOk();
};

#ifndef _WIN32
// Where the file store lives (for messages, and the folder that relative
// user files resolve against on Linux).
const char* storePath();
#endif

}  // namespace reg
