// The registry on Windows: HKEY_CURRENT_USER through the ANSI calls. Each
// call reaches the registry itself, so a Batch has nothing to group.
#include "platform/Registry.h"

#include <windows.h>

#include <string.h>

namespace reg {

namespace {

// Only create() asks for these rights. open() takes KEY_READ, so writing values through a key
// opened that way is refused.
const REGSAM kWriteAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

Type typeOf(DWORD code) {
    switch (code) {
    case REG_NONE: return Type::none;
    case REG_SZ: return Type::sz;
    case REG_DWORD: return Type::dword;
    default: return Type::other;
    }
}

}  // namespace

// Made only once the registry handle is in hand, so a null impl means closed and a live one owns
// an open HKEY that close() releases.
struct Key::Impl {
    HKEY h;
};

Key::Key() : impl(nullptr) {}
Key::~Key() { close(); }

bool Key::isOpen() const { return impl != nullptr; }

void Key::close() {
    if (!impl) return;
    RegCloseKey(impl->h);
    delete impl;
    impl = nullptr;
}

namespace {

HKEY openUnder(HKEY base, const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(base, name ? name : "", 0, KEY_READ, &h) != ERROR_SUCCESS) return nullptr;
    return h;
}

HKEY createUnder(HKEY base, const char* name, bool* existed) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(base, name ? name : "", 0, nullptr, REG_OPTION_NON_VOLATILE, kWriteAccess,
                        nullptr, &h, &disposition) != ERROR_SUCCESS)
        return nullptr;
    // The empty name opens `base` itself, which has always existed (Wine
    // reports it as created).
    if (existed) *existed = disposition == REG_OPENED_EXISTING_KEY || !name || !*name;
    return h;
}

}  // namespace

bool Key::open(const char* path) {
    // The old key goes first, so a failed open leaves this object closed.
    close();
    HKEY h = openUnder(HKEY_CURRENT_USER, path);
    if (!h) return false;
    impl = new Impl{h};
    return true;
}

bool Key::open(const Key& parent, const char* name) {
    // The child is opened before close(), because parent may be this same object: key.open(key,
    // "Sub") steps down one level.
    HKEY h = parent.impl ? openUnder(parent.impl->h, name) : nullptr;
    close();
    if (!h) return false;
    impl = new Impl{h};
    return true;
}

bool Key::create(const char* path, bool* existed) {
    close();
    HKEY h = createUnder(HKEY_CURRENT_USER, path, existed);
    if (!h) return false;
    impl = new Impl{h};
    return true;
}

bool Key::create(const Key& parent, const char* name, bool* existed) {
    // As in open(), parent may be this object, so its handle is used before close().
    HKEY h = parent.impl ? createUnder(parent.impl->h, name, existed) : nullptr;
    close();
    if (!h) return false;
    impl = new Impl{h};
    return true;
}

// A null buf asks for size and type alone and succeeds. If buf is too small the result is false,
// yet *got holds the size needed: a 10-byte value read into 4 bytes gives 10.
bool Key::readRaw(const char* name, void* buf, uint32_t size, uint32_t* got, Type* type) const {
    if (!impl) return false;
    DWORD code = REG_NONE;
    DWORD cb = buf ? size : 0;
    LONG rc = RegQueryValueExA(impl->h, name, nullptr, &code, static_cast<BYTE*>(buf), &cb);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
    if (got) *got = cb;
    if (type) *type = typeOf(code);
    return rc == ERROR_SUCCESS;
}

bool Key::writeDword(const char* name, uint32_t value) {
    if (!impl) return false;
    DWORD v = value;
    return RegSetValueExA(impl->h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                          sizeof v) == ERROR_SUCCESS;
}

bool Key::writeText(const char* name, const char* text) {
    if (!impl || !text) return false;
    // The size includes the terminator, so "abc" is stored as 4 bytes.
    return RegSetValueExA(impl->h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          DWORD(strlen(text) + 1)) == ERROR_SUCCESS;
}

bool Key::deleteValue(const char* name) {
    return impl && RegDeleteValueA(impl->h, name) == ERROR_SUCCESS;
}

bool Key::enumKey(uint32_t index, char* name, uint32_t size) const {
    if (!impl || size == 0) return false;
    // The size counts the terminator on the way in: a 7-character name needs 8. Too small a buffer
    // returns false, just like the end of the list.
    DWORD cch = size;
    return RegEnumKeyExA(impl->h, index, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

bool Key::deleteKey(const char* name) {
    // The empty name would delete this key itself; only subkeys are meant.
    if (!impl || !name || !*name) return false;
    // RegDeleteKeyA refuses a key that still has subkeys, so those must be deleted first.
    return RegDeleteKeyA(impl->h, name) == ERROR_SUCCESS;
}

Batch::Batch() {}
Batch::~Batch() {}
// Each write reports its own result, so there is no later commit that could fail.
bool Batch::lastCommitOk() { return true; }

}  // namespace reg
