// Every setting once: its name in the settings store, how it is stored, the
// page group that loads and saves it, its field in SettingValues, its built-in value, what
// loading gives when nothing is stored, and what it means. Loading, saving,
// putting back the built-in values and the Linux `hushnet config` command
// all walk this table, so a setting is added or changed in one row.
#pragma once

#include <cstdint>

#include "settings/Settings.h"

enum class SettingKind : uint8_t {
    flag,    // int, 0 or 1; the stored number is kept as it is
    port,    // unsigned short: the low 16 bits of the stored number
    number,  // uint32_t, shown in decimal
    bits,    // uint32_t, shown in hexadecimal
    via,     // ViaType: the low 8 bits of the stored number
    text,    // char[kTextSetting]
    legacy,  // a value older versions stored; no variable of its own
};

// The property page whose load and save cover the row, in the order the
// pages are listed.
enum class SettingGroup : uint8_t { general, privacy, advanced, filters, debug };

// The rows that need code of their own; every other row is `plain`.
enum class SettingRule : uint8_t {
    plain,
    // Not in the store at all: `enabled`, filtering now. Its start-up value
    // persists as the row stored under the name "enabled".
    notStored,
    // When missing: the value of the legacy `anonymous` switch (0 when that
    // is missing too).
    anonymousFallback,
    // The legacy switch itself: read only as the fallback above, deleted
    // whenever its group is saved.
    legacyAnonymous,
    // When missing: the genuine Via text of the host name and the port
    // myPort holds at that moment.
    genuineViaDefault,
    // Loaded and saved by the filter store, together with the rules.
    filterStore,
};

// A row's field in SettingValues, typed by its kind.
union SettingField {
    constexpr SettingField() : flag(nullptr) {}
    constexpr SettingField(int SettingValues::*f) : flag(f) {}
    constexpr SettingField(unsigned short SettingValues::*f) : port(f) {}
    constexpr SettingField(uint32_t SettingValues::*f) : number(f) {}
    constexpr SettingField(ViaType SettingValues::*f) : via(f) {}
    constexpr SettingField(char (SettingValues::*f)[kTextSetting]) : text(f) {}

    int SettingValues::*flag;
    unsigned short SettingValues::*port;
    uint32_t SettingValues::*number;  // also bits
    ViaType SettingValues::*via;
    char (SettingValues::*text)[kTextSetting];
};

// The variable of a row in one SettingValues, typed by its kind.
union SettingVariable {
    void* none;
    int* flag;
    unsigned short* port;
    uint32_t* number;  // also bits
    ViaType* via;
    char* text;
};

// A value of a row: `number` for every kind but text, `text` for text.
struct SettingValue {
    uint32_t number;
    const char* text;
};

struct SettingRow {
    const char* name;  // the value's name in the store; null when not stored
    SettingKind kind;
    SettingGroup group;
    SettingField field;  // none for a legacy row
    SettingValue builtIn;      // before anything is loaded
    SettingValue whenMissing;  // what loading gives when the value cannot be read
    SettingRule rule;
    const char* meaning;

    // The row's variable in `values` (settingValues: the working one).
    SettingVariable in(SettingValues& values) const;
};

// The rows in a range-for: `for (const SettingRow& row : settingsTable())`.
// Within a group they are in the order its page reads and writes them.
struct SettingsTableRange {
    const SettingRow* first;
    const SettingRow* last;
    const SettingRow* begin() const { return first; }
    const SettingRow* end() const { return last; }
};
SettingsTableRange settingsTable();
