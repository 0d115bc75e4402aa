#include "platform/posix/RegTree.h"

#include <algorithm>

#include "platform/TextCase.h"

namespace regfile {

namespace {

// FNV-1a over the name as sameName compares it: equal names hash alike.
uint32_t foldedHash(const std::string& name) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ uint8_t(lowerAscii(c))) * 16777619u;
    return h;
}

template <class Item, class List>
Item* findNamed(List& list, const std::string& name) {
    for (auto& item : list)
        if (sameName(item.name, name)) return &item;
    return nullptr;
}

template <class List>
bool removeNamed(List& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto& item) { return sameName(item.name, name); });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && equalsNoCase(a.data(), b.data(), a.size());
}

Node* Node::findSubkey(const std::string& key) {
    return const_cast<Node*>(static_cast<const Node*>(this)->findSubkey(key));
}

// An index entry: the folded name's hash above, the subkey's position plus
// one below; 0 is a free slot. The hash tells most other names apart
// without reading them.
uint64_t entry(uint32_t hash, size_t position) { return (uint64_t(hash) << 32) | uint32_t(position + 1); }
uint32_t entryHash(uint64_t e) { return uint32_t(e >> 32); }
size_t entryPosition(uint64_t e) { return size_t(uint32_t(e)) - 1; }

// The slot that holds `key` (whose hash is `hash`), or the free slot where
// it would go. The table is never full (at most half its slots are taken).
size_t Node::slotOf(const std::string& key, uint32_t hash) const {
    size_t mask = subkeyIndex.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        uint64_t e = subkeyIndex[slot];
        if (e == 0 || (entryHash(e) == hash && sameName(subkeys[entryPosition(e)].name, key))) return slot;
    }
}

// Puts an entry into the first free slot from its hash on.
void Node::place(uint64_t e) {
    size_t mask = subkeyIndex.size() - 1;
    size_t slot = entryHash(e) & mask;
    while (subkeyIndex[slot] != 0) slot = (slot + 1) & mask;
    subkeyIndex[slot] = e;
}

void Node::reindex() {
    size_t size = 8;
    while (size < 2 * subkeys.size()) size *= 2;
    subkeyIndex.assign(size, 0);
    for (size_t i = 0; i < subkeys.size(); ++i) place(entry(foldedHash(subkeys[i].name), i));
}

const Node* Node::findSubkey(const std::string& key) const {
    if (subkeyIndex.empty()) return nullptr;
    uint64_t e = subkeyIndex[slotOf(key, foldedHash(key))];
    return e == 0 ? nullptr : &subkeys[entryPosition(e)];
}

Node& Node::subkey(const std::string& key, bool* existed) {
    uint32_t hash = foldedHash(key);
    size_t slot = 0;
    if (!subkeyIndex.empty()) {
        slot = slotOf(key, hash);
        if (subkeyIndex[slot] != 0) {
            if (existed) *existed = true;
            return subkeys[entryPosition(subkeyIndex[slot])];
        }
    }
    if (existed) *existed = false;
    subkeys.push_back(Node());
    subkeys.back().name = key;
    if (2 * subkeys.size() > subkeyIndex.size())
        reindex();
    else
        subkeyIndex[slot] = entry(hash, subkeys.size() - 1);
    return subkeys.back();
}

bool Node::removeSubkey(const std::string& key) {
    if (subkeyIndex.empty()) return false;
    size_t slot = slotOf(key, foldedHash(key));
    uint64_t e = subkeyIndex[slot];
    if (e == 0) return false;
    size_t gone = entryPosition(e);
    subkeys.erase(subkeys.begin() + gone);
    if (gone < subkeys.size()) {
        // The later siblings moved up one place.
        reindex();
        return true;
    }
    // The last one: its slot is freed, and the entries after it in the
    // same run move back where a lookup finds them.
    size_t mask = subkeyIndex.size() - 1;
    subkeyIndex[slot] = 0;
    for (size_t next = (slot + 1) & mask; subkeyIndex[next] != 0; next = (next + 1) & mask) {
        uint64_t moved = subkeyIndex[next];
        subkeyIndex[next] = 0;
        place(moved);
    }
    return true;
}

Value* Node::findValue(const std::string& value) { return findNamed<Value>(values, value); }
const Value* Node::findValue(const std::string& value) const {
    return findNamed<const Value>(values, value);
}

void Node::setValue(const std::string& value, uint32_t type, std::string data) {
    Value* v = findValue(value);
    if (!v) {
        // Most keys hold a few values (a filter rule's five): room for
        // those at once rather than growing one by one.
        if (values.empty()) values.reserve(5);
        values.push_back(Value());
        v = &values.back();
        v->name = value;
    }
    v->type = type;
    v->data = std::move(data);
}

bool Node::removeValue(const std::string& value) { return removeNamed(values, value); }

Node* Tree::find(const std::vector<std::string>& path) {
    return const_cast<Node*>(static_cast<const Tree*>(this)->find(path));
}

const Node* Tree::find(const std::vector<std::string>& path) const {
    if (path.empty()) return nullptr;
    const Node* node = findNamed<const Node>(roots, path[0]);
    for (size_t i = 1; node && i < path.size(); ++i) node = node->findSubkey(path[i]);
    return node;
}

Node* Tree::find(const std::vector<std::string>& path, size_t count) {
    if (count == 0 || count > path.size()) return nullptr;
    Node* node = findNamed<Node>(roots, path[0]);
    for (size_t i = 1; node && i < count; ++i) node = node->findSubkey(path[i]);
    return node;
}

Node& Tree::make(const std::vector<std::string>& path, bool* existed) {
    bool was = true;
    Node* node = findNamed<Node>(roots, path.at(0));
    if (!node) {
        was = false;
        roots.push_back(Node());
        roots.back().name = path[0];
        node = &roots.back();
    }
    for (size_t i = 1; i < path.size(); ++i) node = &node->subkey(path[i], &was);
    if (existed) *existed = was;
    return *node;
}

bool splitKeyPath(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    size_t length = path.size();
    if (length > 0 && path[length - 1] == '\\') --length;
    if (length == 0) return path.empty();
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos || end > length) end = length;
        size_t size = end - start;
        if (size == 0 || size > kMaxKeyNameLength) return false;
        for (size_t i = start; i < end; ++i) {
            unsigned char c = path[i];
            if (c < 0x20 || c == 0x7f) return false;
        }
        if (parts->size() == kMaxKeyDepth) return false;
        parts->emplace_back(path, start, size);
        if (end == length) return true;
        start = end + 1;
    }
}

}  // namespace regfile
