#include "app/win/SystemProxy.h"

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Registry.h"
#include "proxy/PacFile.h"
#include "settings/Settings.h"

const char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kUserProxyKey[] = "Software\\Larkspire\\Hushnet\\userProxy";

namespace {

const char kAutoConfigUrl[] = "AutoConfigURL";
// The user's values that decide where their programs send requests.
const char* const kUserValues[] = {kAutoConfigUrl, "ProxyEnable", "ProxyServer", "ProxyOverride"};
// Written last when saving: a copy without it was cut short and is taken
// again.
const char kCompleteMark[] = "saved";

// One value as stored: its type and bytes (texts with their terminator).
struct StoredValue {
    bool present = false;
    reg::Type type = reg::Type::none;
    std::string bytes;
};

StoredValue readValue(const reg::Key& key, const char* name) {
    StoredValue v;
    uint32_t size = 0;
    reg::Type type = reg::Type::none;
    if (!key.isOpen() || !key.readRaw(name, nullptr, 0, &size, &type)) return v;
    std::string bytes(size, '\0');
    if (size && !key.readRaw(name, &bytes[0], size, &size, &type)) return v;
    bytes.resize(size);
    v.present = true;
    v.type = type;
    v.bytes = bytes;
    return v;
}

// Texts and numbers are all these values ever are; anything else is left
// where it is (copying it as another type would change it).
bool copyable(const StoredValue& v) {
    return v.type == reg::Type::sz || (v.type == reg::Type::dword && v.bytes.size() == 4);
}

std::string textOf(const StoredValue& v) { return std::string(v.bytes.c_str()); }

bool writeValue(reg::Key& key, const char* name, const StoredValue& v) {
    if (v.type == reg::Type::dword) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(v.bytes.data());
        return key.writeDword(name, uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                        uint32_t(b[3]) << 24);
    }
    return key.writeText(name, textOf(v).c_str());
}

bool savedCopyComplete() {
    reg::Key saved;
    uint32_t mark = 0;
    return saved.open(kUserProxyKey) && saved.readDword(kCompleteMark, &mark) && mark == 1;
}

// Copies the user's values under Hushnet's key. Our own address (left by a
// run that ended without Close) is not the user's: it is kept as missing.
bool saveUserValues(const reg::Key& user) {
    reg::Key saved;
    if (!saved.create(kUserProxyKey)) return false;
    for (const char* name : kUserValues) {
        StoredValue v = readValue(user, name);
        bool own = v.present && v.type == reg::Type::sz && isOwnPacAddress(textOf(v).c_str());
        if (v.present && copyable(v) && !own)
            writeValue(saved, name, v);
        else
            saved.deleteValue(name);
    }
    return saved.writeDword(kCompleteMark, 1);
}

void tellRunningPrograms() {
    InternetSetOptionA(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionA(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

void pointAtPac(unsigned short port) {
    reg::Key user;
    if (!user.create(kInternetSettingsKey)) return;
    StoredValue current = readValue(user, kAutoConfigUrl);
    // A value of a kind this program does not write is the user's affair.
    if (current.present && !copyable(current)) return;
    if (!savedCopyComplete() && !saveUserValues(user)) return;  // nothing is changed unsaved
    const std::string address = pacAddress(port);
    if (current.present && current.type == reg::Type::sz && textOf(current) == address) return;
    user.writeText(kAutoConfigUrl, address.c_str());
    tellRunningPrograms();
}

}  // namespace

bool isOwnPacAddress(const char* url) {
    const char prefix[] = "http://127.0.0.1:";
    const size_t n = sizeof prefix - 1;
    if (strncmp(url, prefix, n) != 0) return false;
    const char* p = url + n;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || p - digits > 5) return false;
    for (const char* path : kPacPaths)
        if (strcmp(p, path) == 0) return true;
    return false;
}

void restoreSystemProxy() {
    if (!savedCopyComplete()) return;
    reg::Key saved;
    if (!saved.open(kUserProxyKey)) return;
    {
        reg::Key user;
        if (!user.create(kInternetSettingsKey)) return;
        for (const char* name : kUserValues) {
            StoredValue v = readValue(saved, name);
            StoredValue now = readValue(user, name);
            if (v.present) {
                if (!now.present || now.type != v.type || now.bytes != v.bytes) writeValue(user, name, v);
            } else if (now.present) {
                user.deleteValue(name);  // it was not there before
            }
        }
    }
    saved.close();
    reg::Key settings;
    if (settings.open(kSettingsKey)) settings.deleteKey("userProxy");
    tellRunningPrograms();
}

void followSystemProxy(bool on, unsigned short port) {
    if (on && port)
        pointAtPac(port);
    else
        restoreSystemProxy();
}
