// The in-memory form of a registry file: a forest of keys (one root per hive
// named in the file), each with its values and subkeys in the order they
// appeared or were created. Names compare case-insensitively and keep their
// case. No I/O here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regfile {

// Win32 value type codes, as the file's hex(N) form names them.
enum : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
};

// Longest key name (one path component) the registry accepts.
const size_t kMaxKeyNameLength = 255;
// Deepest key path accepted, as on Windows (it also bounds recursion).
const size_t kMaxKeyDepth = 512;

struct Value {
    std::string name;  // empty: the key's default value (@)
    uint32_t type = kRegNone;
    std::string data;  // raw bytes; a REG_SZ includes its terminator
};

struct Node {
    std::string name;
    std::vector<Value> values;
    // In the order they appeared or were created (enumeration by index).
    // Add and remove them only through subkey() and removeSubkey(), which
    // keep the index below in step.
    std::vector<Node> subkeys;

    Node* findSubkey(const std::string& key);
    const Node* findSubkey(const std::string& key) const;
    // The existing subkey of that name, or a new one appended at the end.
    Node& subkey(const std::string& key, bool* existed = nullptr);
    bool removeSubkey(const std::string& key);

    Value* findValue(const std::string& value);
    const Value* findValue(const std::string& value) const;
    // Replaces the data of an existing value in place, or appends one.
    void setValue(const std::string& value, uint32_t type, std::string data);
    bool removeValue(const std::string& value);

private:
    // Each subkey's position in `subkeys`, in an open-addressed table by
    // the hash of its folded name: a key with thousands of subkeys (one per
    // filter rule) is found without comparing the name against every
    // sibling, and without a copy of any name.
    std::vector<uint64_t> subkeyIndex;
    size_t slotOf(const std::string& key, uint32_t hash) const;
    void place(uint64_t entry);
    void reindex();
};

struct Tree {
    std::vector<Node> roots;  // HKEY_CURRENT_USER, and any other hive seen

    Node* find(const std::vector<std::string>& path);
    const Node* find(const std::vector<std::string>& path) const;
    // The key named by the first `count` parts of `path`.
    Node* find(const std::vector<std::string>& path, size_t count);
    // Creates missing keys along the path; `existed` tells whether the last
    // one was there before.
    Node& make(const std::vector<std::string>& path, bool* existed = nullptr);
};

bool sameName(const std::string& a, const std::string& b);

// Splits a backslash-separated key path. False for an empty component
// (a leading or doubled backslash), a name longer than kMaxKeyNameLength,
// more than kMaxKeyDepth parts, or a character that cannot be written into a section header (control
// characters). One trailing backslash is tolerated, and an empty path gives
// no components.
bool splitKeyPath(const std::string& path, std::vector<std::string>* parts);

}  // namespace regfile
