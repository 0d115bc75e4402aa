#include "settings/SettingsSnapshot.h"

#include <atomic>
#include <cstring>

namespace {

// On the heap and never destroyed: a worker may still take a snapshot while
// static destructors run at program exit.
std::shared_ptr<const SettingsSnapshot>& published() {
    static auto* slot = new std::shared_ptr<const SettingsSnapshot>();
    return *slot;
}

void copyText(char (&to)[kTextSetting], const char (&from)[kTextSetting]) {
    memcpy(to, from, kTextSetting);
    to[kTextSetting - 1] = 0;
}

}  // namespace

void publishSettings() {
    auto s = std::make_shared<SettingsSnapshot>();
    s->enabled = enabled;
    s->myPort = myPort;
    s->useprox = useprox;
    copyText(s->proxname, proxname);
    s->proxport = proxport;
    s->usetun = usetun;
    copyText(s->tunname, tunname);
    s->tunport = tunport;
    s->anonUserAgent = anonUserAgent;
    s->anonUA = anonUA;
    s->anonReferer = anonReferer;
    s->anonFrom = anonFrom;
    s->viaType = viaType;
    copyText(s->viaText, viaText);
    s->gopherImages = gopherImages;
    s->useLocal = useLocal;
    copyText(s->localPath, localPath);
    s->nocache = nocache;
    s->contextMode = contextMode;
    s->autoRetry = autoRetry;
    std::atomic_store(&published(), std::shared_ptr<const SettingsSnapshot>(std::move(s)));
}

std::shared_ptr<const SettingsSnapshot> currentSettings() {
    std::shared_ptr<const SettingsSnapshot> s = std::atomic_load(&published());
    if (s) return s;
    // Only reached if a thread asks during static initialisation, before the
    // built-in values are published.
    static const auto* builtIn = new std::shared_ptr<const SettingsSnapshot>(
        std::make_shared<const SettingsSnapshot>());
    return *builtIn;
}
