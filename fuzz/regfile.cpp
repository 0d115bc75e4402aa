// The REGEDIT4 store reader over arbitrary bytes: no crash, and whatever it
// reads is written out so that it reads back as the same tree and rewrites
// to the same bytes (a settings save never changes what it did not touch).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/RegFileFormat.h"
#include "platform/posix/RegTree.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "registry file: %s\n", what);
        abort();
    }
}

bool sameNode(const regfile::Node& a, const regfile::Node& b) {
    if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size())
        return false;
    for (const regfile::Value& v : a.values) {
        const regfile::Value* w = b.findValue(v.name);
        if (!w || w->name != v.name || w->type != v.type || w->data != v.data) return false;
    }
    for (size_t i = 0; i < a.subkeys.size(); ++i)
        if (!sameNode(a.subkeys[i], b.subkeys[i])) return false;
    return true;
}

// A hive root that holds nothing at all has nothing to write.
std::vector<const regfile::Node*> nonEmptyRoots(const regfile::Tree& t) {
    std::vector<const regfile::Node*> out;
    for (const regfile::Node& r : t.roots)
        if (!r.values.empty() || !r.subkeys.empty()) out.push_back(&r);
    return out;
}

bool sameTree(const regfile::Tree& a, const regfile::Tree& b) {
    std::vector<const regfile::Node*> ra = nonEmptyRoots(a), rb = nonEmptyRoots(b);
    if (ra.size() != rb.size()) return false;
    for (size_t i = 0; i < ra.size(); ++i)
        if (!sameNode(*ra[i], *rb[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    regfile::Tree tree;
    if (!regfile::parse(bytes, &tree)) {
        check(tree.roots.empty(), "unrecognised file left keys");
        return 0;
    }
    std::string written = regfile::serialise(tree);
    regfile::Tree back;
    check(regfile::parse(written, &back), "written file not recognised");
    check(sameTree(tree, back), "written file reads back differently");
    check(regfile::serialise(back) == written, "rewrite not stable");
    return 0;
}
