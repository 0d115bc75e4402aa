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
// writable key (or an explicit reg::Batch) is open reach the file as one
// atomic rewrite when the outermost one closes, under a lock on the file, so
// a crash leaves the old or the new settings and two processes do not lose
// each other's changes. Keep writable keys open only for one load or save:
// while one is open, other threads of the process wait to write.
//
// Value names: nullptr or "" is the key's default value. Key names are the
// registry's: at most 255 characters, no control characters.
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
    // Creates or opens a key for reading and writing (RegCreateKeyEx),
    // making any missing keys above it. `existed`, if given, tells whether
    // the key was there already (an empty `name` is the parent itself, which
    // always existed).
    bool create(const char* path, bool* existed = nullptr);
    bool create(const Key& parent, const char* name, bool* existed = nullptr);
    void close();
    bool isOpen() const;

    // Reads a value into `buf` (RegQueryValueEx): false when there is no such
    // value or its data does not fit in `size` bytes. `got` receives the
    // data's size and `type` its stored type (both also when it does not
    // fit); a null `buf` asks only for those. For texts use readText, which
    // also insists on a terminator within the buffer.
    bool readRaw(const char* name, void* buf, uint32_t size, uint32_t* got = nullptr,
                 Type* type = nullptr) const;
    // A REG_DWORD, or any value of exactly 4 bytes (as RegQueryValueEx reads
    // it, the type is not checked). Shorter or longer data counts as missing
    // and leaves `value` unchanged.
    bool readDword(const char* name, uint32_t* value) const;
    // A text of at most size-1 characters, NUL-terminated within `size`
    // bytes; anything else (too long, not a string) counts as missing and
    // leaves `buf` unchanged.
    bool readText(const char* name, char* buf, uint32_t size) const;

    // These need a key from create(). The file store refuses value names
    // holding a line break (they cannot be written into the file).
    bool writeDword(const char* name, uint32_t value);
    bool writeText(const char* name, const char* text);  // REG_SZ, NUL stored
    bool deleteValue(const char* name);

    // Name of the subkey at `index` (RegEnumKeyEx); false past the end or
    // when the name does not fit.
    bool enumKey(uint32_t index, char* name, uint32_t size) const;
    // Deletes a subkey (or a path of them below this key) that has no
    // subkeys of its own (RegDeleteKey). Works through a key opened for
    // reading too, as RegDeleteKey does.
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
    // Whether the last outermost batch (or writable key) to close got its
    // changes into the store; when false, the store and what this process
    // reads from it are unchanged. Checked by callers that must report a
    // failed save. Always true on Windows.
    static bool lastCommitOk();
};

#ifndef _WIN32
// Where the file store lives (for messages, and the folder that relative
// user files resolve against on Linux).
const char* storePath();
// Makes the folder of the file store (private to the user) when it is
// missing, so that a file beside the store can be made before the store is.
void makeStoreFolder();
// Why the file store's settings could not be read ("" when they could, or
// when there is no file yet), for a warning to the user.
const char* storeProblem();
// The same in a few words, without what follows from it at start-up ("not
// a settings file", "cannot be read", "some lines are damaged"; "" when the
// file reads completely or is not there), for a program reading the store
// again while it runs.
const char* storeDamage();
// Lets go of the parsed copy of the file store that reads are served from
// (not while a batch is open); the next read or batch reads the file again.
// For a program that keeps only what it loaded: a long list of rules in
// the store would otherwise stay in memory twice.
void releaseStoreCopy();
#endif

}  // namespace reg
