#include "settings/SettingsSnapshot.h"

#include <atomic>

#include "settings/SettingsTable.h"

namespace {

// On the heap and never destroyed: a worker may still take a snapshot while
// static destructors run at program exit.
std::shared_ptr<const SettingsSnapshot>& published() {
    static auto* slot = new std::shared_ptr<const SettingsSnapshot>();
    return *slot;
}

// enabled (bit 32) and contextMode (the low 32 bits) in one word, so that a
// reader gets both from the same publication.
std::atomic<uint64_t> shownWord{0};

}  // namespace

void publishSettings() {
    auto s = std::make_shared<SettingsSnapshot>();
    static_cast<SettingValues&>(*s) = settingValues;
    // A worker reads a text to its end: the end stays inside the buffer.
    for (const SettingRow& row : settingsTable())
        if (row.kind == SettingKind::text) row.in(*s).text[kTextSetting - 1] = 0;
    const uint64_t shown = (uint64_t(s->enabled != 0) << 32) | s->contextMode;
    std::atomic_store(&published(), std::shared_ptr<const SettingsSnapshot>(std::move(s)));
    shownWord.store(shown);
}

ShownSettings shownSettings() {
    uint64_t word = shownWord.load();
    return {int(word >> 32), uint32_t(word)};
}

std::shared_ptr<const SettingsSnapshot> currentSettings() {
    std::shared_ptr<const SettingsSnapshot> s = std::atomic_load(&published());
    if (s) return s;
    // Only reached from another file's static initialisation, before the
    // built-in values are published: an all-zero stand-in, never null.
    static const auto* builtIn = new std::shared_ptr<const SettingsSnapshot>(
        std::make_shared<const SettingsSnapshot>());
    return *builtIn;
}
