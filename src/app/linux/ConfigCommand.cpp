// hushnet config [get NAME | set NAME VALUE]: the settings by their names in
// the settings store, as the Windows property pages keep them.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/linux/Commands.h"
#include "app/linux/Console.h"
#include "filters/FilterStore.h"
#include "platform/Registry.h"
#include "settings/GenuineVia.h"
#include "settings/Settings.h"
#include "settings/SettingsTable.h"

namespace {

std::string num(uint32_t v) { return std::to_string(v); }

std::string hex(uint32_t v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", (unsigned)v);
    return buf;
}

std::string viaName(unsigned v) {
    switch (v) {
    case genuine: return "genuine";
    case override: return "override";
    case noVia: return "noVia";
    default: return num(v);
    }
}

// The rows `hushnet config` shows and sets: every stored setting but the
// legacy switch.
bool listed(const SettingRow& row) { return row.name && row.kind != SettingKind::legacy; }

const SettingRow* find(const char* name) {
    for (const SettingRow& row : settingsTable())
        if (listed(row) && strcasecmp(row.name, name) == 0) return &row;
    return nullptr;
}

std::string shownNumber(const SettingRow& row, uint32_t v) {
    switch (row.kind) {
    case SettingKind::bits: return hex(v);
    case SettingKind::via: return viaName(v);
    default: return num(v);
    }
}

// The variable, after loading.
std::string current(const SettingRow& row) {
    const SettingVariable v = row.in(settingValues);
    switch (row.kind) {
    case SettingKind::text: return v.text;
    case SettingKind::flag: return num(uint32_t(*v.flag));
    case SettingKind::port: return num(*v.port);
    case SettingKind::via: return viaName(*v.via);
    default: return shownNumber(row, *v.number);
    }
}

// What loading gives when nothing is stored. The default Via text is formed
// with the built-in port: the General group, which holds the port, loads
// after the Privacy group.
std::string fallback(const SettingRow& row) {
    if (row.kind != SettingKind::text) return shownNumber(row, row.whenMissing.number);
    if (row.rule != SettingRule::genuineViaDefault) return row.whenMissing.text;
    char text[kTextSetting];
    genuineViaText(text, myname, kDefaultPort);
    return text;
}

using console::shown;

std::string quoted(const SettingRow& row, const std::string& value) {
    return row.kind == SettingKind::text ? "\"" + shown(value) + "\"" : value;
}

bool allDigits(const char* p, int base) {
    if (!*p) return false;
    for (; *p; ++p) {
        bool ok = base == 16 ? isxdigit((unsigned char)*p) : isdigit((unsigned char)*p);
        if (!ok) return false;
    }
    return true;
}

// A decimal, or 0x-prefixed hexadecimal, 32-bit number.
bool parseNumber(const char* text, uint32_t* out) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (!allDigits(text, base) || strlen(text) > 20) return false;
    unsigned long long v = strtoull(text, nullptr, base);
    if (v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

// Checks `value` for the setting; on success fills the number to store (a
// text is stored as it is). Returns what the setting takes, or null.
const char* check(const SettingRow& row, const char* value, uint32_t* number) {
    switch (row.kind) {
    case SettingKind::flag:
        if (strcmp(value, "0") == 0 || strcmp(value, "1") == 0) {
            *number = (uint32_t)(value[0] - '0');
            return nullptr;
        }
        return "0 or 1";
    case SettingKind::port:
        if (allDigits(value, 10) && strlen(value) <= 5) {
            unsigned long v = strtoul(value, nullptr, 10);
            if (v >= 1 && v <= 65535) {
                *number = (uint32_t)v;
                return nullptr;
            }
        }
        return "a port from 1 to 65535";
    case SettingKind::number:
    case SettingKind::bits:
        if (parseNumber(value, number)) return nullptr;
        return "a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF)";
    case SettingKind::via:
        for (unsigned v = genuine; v <= noVia; ++v)
            if (strcasecmp(value, viaName(v).c_str()) == 0 || strcmp(value, num(v).c_str()) == 0) {
                *number = v;
                return nullptr;
            }
        return "0 to 2, or genuine, override or noVia";
    case SettingKind::text:
        if (strlen(value) <= kTextSetting - 1) return nullptr;
        return "a text of at most 255 characters";
    case SettingKind::legacy:
        break;
    }
    return "cannot be set";
}

// Every setting listed here, as start-up loads them (the groups in the
// same order), but not the filter rules: only the name of their file is a
// setting, and reading thousands of rules to show it would be wasted.
void loadSettings() {
    loadDebugSettings();
    loadAdvancedSettings();
    loadPrivacySettings();
    loadGeneralSettings();
    loadFilterFileSetting();
}

int unknownName(const char* name, const CommandIo& io) {
    fprintf(io.err, "hushnet: no setting is named \"%s\" (hushnet config lists them)\n",
            shown(name).c_str());
    return kExitFailed;
}

int listAll(const CommandIo& io) {
    loadSettings();
    fprintf(io.out, "Settings in %s\n", reg::storePath());
    fprintf(io.out, "%-14s %-30s %-30s %s\n", "NAME", "VALUE", "DEFAULT", "MEANING");
    for (const SettingRow& row : settingsTable())
        if (listed(row))
            fprintf(io.out, "%-14s %-30s %-30s %s\n", row.name, quoted(row, current(row)).c_str(),
                    quoted(row, fallback(row)).c_str(), row.meaning);
    return kExitOk;
}

int getOne(const char* name, const CommandIo& io) {
    const SettingRow* row = find(name);
    if (!row) return unknownName(name, io);
    loadSettings();
    // As stored, for scripts: only what could drive the terminal is escaped.
    std::string value = current(*row);
    std::vector<char> raw(value.size() * 4 + 1);
    console::escapeControlBytes(value.c_str(), raw.data(), (unsigned)raw.size());
    fprintf(io.out, "%s\n", raw.data());
    return kExitOk;
}

int setOne(const char* name, const char* value, const CommandIo& io) {
    const SettingRow* row = find(name);
    if (!row) return unknownName(name, io);
    uint32_t number = 0;
    if (const char* complaint = check(*row, value, &number)) {
        fprintf(io.err, "hushnet: \"%s\" is not a value for %s, which takes %s; nothing was "
                        "changed\n", shown(value).c_str(), row->name, complaint);
        return kExitFailed;
    }
    bool written;
    {
        reg::Batch batch;
        reg::Key key;
        written = key.create(kSettingsKey) &&
                  (row->kind == SettingKind::text ? key.writeText(row->name, value)
                                                  : key.writeDword(row->name, number));
    }
    if (!written || !reg::Batch::lastCommitOk()) {
        fprintf(io.err, "hushnet: %s could not be written to the settings store %s\n", row->name,
                reg::storePath());
        return kExitFailed;
    }
    loadSettings();
    fprintf(io.out, "%s = %s\n", row->name, quoted(*row, current(*row)).c_str());
    if (row->rule == SettingRule::filterStore)
        fprintf(io.out, "The rules are not moved: from now on they are read from %s. (Export "
                        "them first with hushnet filters export to carry them over.)\n",
                value[0] ? "that file" : "the settings store");
    fprintf(io.out, "A running proxy applies this to its next connection.\n");
    return kExitOk;
}

int usage(const CommandIo& io) {
    fprintf(io.err, "hushnet: usage: hushnet config [get NAME | set NAME VALUE] "
                    "(see hushnet --help)\n");
    return kExitUsage;
}

}  // namespace

std::string settingNames() {
    std::string names;
    for (const SettingRow& row : settingsTable())
        if (listed(row)) names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

int configCommand(int argc, char** argv, const CommandIo& io) {
    if (argc == 0) return listAll(io);
    if (strcmp(argv[0], "get") == 0 && argc == 2) return getOne(argv[1], io);
    if (strcmp(argv[0], "set") == 0 && argc == 3) return setOne(argv[1], argv[2], io);
    return usage(io);
}
