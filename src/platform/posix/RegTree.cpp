#include "platform/posix/RegTree.h"

#include <algorithm>

#include "platform/TextCase.h"

namespace regfile {

namespace {

// The name as sameName compares it: equal names give equal keys.
std::string folded(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = lowerAscii(c);
    return key;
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

const Node* Node::findSubkey(const std::string& key) const {
    auto it = subkeyIndex.find(folded(key));
    return it == subkeyIndex.end() ? nullptr : &subkeys[it->second];
}

Node& Node::subkey(const std::string& key, bool* existed) {
    std::string indexKey = folded(key);
    auto it = subkeyIndex.find(indexKey);
    if (existed) *existed = it != subkeyIndex.end();
    if (it != subkeyIndex.end()) return subkeys[it->second];
    subkeys.push_back(Node());
    subkeys.back().name = key;
    subkeyIndex.emplace(std::move(indexKey), subkeys.size() - 1);
    return subkeys.back();
}

bool Node::removeSubkey(const std::string& key) {
    auto it = subkeyIndex.find(folded(key));
    if (it == subkeyIndex.end()) return false;
    size_t gone = it->second;
    subkeyIndex.erase(it);
    subkeys.erase(subkeys.begin() + gone);
    // The later siblings moved up one place; removing the last moves none.
    for (size_t i = gone; i < subkeys.size(); ++i) subkeyIndex[folded(subkeys[i].name)] = i;
    return true;
}

Value* Node::findValue(const std::string& value) { return findNamed<Value>(values, value); }
const Value* Node::findValue(const std::string& value) const {
    return findNamed<const Value>(values, value);
}

void Node::setValue(const std::string& value, uint32_t type, std::string data) {
    Value* v = findValue(value);
    if (!v) {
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
    std::string p = path;
    if (!p.empty() && p.back() == '\\') p.pop_back();
    if (p.empty()) return path.empty();
    size_t start = 0;
    for (;;) {
        size_t end = p.find('\\', start);
        std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part.size() > kMaxKeyNameLength) return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f) return false;
        if (parts->size() == kMaxKeyDepth) return false;
        parts->push_back(part);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

}  // namespace regfile
