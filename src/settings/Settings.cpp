#include "settings/Settings.h"

#include <cstdio>
#include <cstring>

#include "platform/Registry.h"
#include "platform/Sockets.h"
#include "settings/GenuineVia.h"
#include "settings/SettingsSnapshot.h"
#include "settings/SettingsTable.h"

const char kSettingsKey[] = "Software\\Larkspire\\Hushnet";
const char kDefaultProxyHost[] = "proxy";
const char kDefaultFilterFile[] = "_hushnet.hff";

// Their built-in values come from the settings table: this file's static
// initialisation puts them there (below), before any thread starts.
SettingValues settingValues;

int& enabled = settingValues.enabled;
int& startEnabled = settingValues.startEnabled;
unsigned short& myPort = settingValues.myPort;
int& useprox = settingValues.useprox;
char (&proxname)[kTextSetting] = settingValues.proxname;
unsigned short& proxport = settingValues.proxport;
int& usetun = settingValues.usetun;
char (&tunname)[kTextSetting] = settingValues.tunname;
unsigned short& tunport = settingValues.tunport;
int& anonUserAgent = settingValues.anonUserAgent;
int& anonUA = settingValues.anonUA;
int& anonReferer = settingValues.anonReferer;
int& anonFrom = settingValues.anonFrom;
ViaType& viaType = settingValues.viaType;
char (&viaText)[kTextSetting] = settingValues.viaText;
int& gopherImages = settingValues.gopherImages;
int& useLocal = settingValues.useLocal;
char (&localPath)[kTextSetting] = settingValues.localPath;
int& nocache = settingValues.nocache;
char (&filterFile)[kTextSetting] = settingValues.filterFile;
uint32_t& contextMode = settingValues.contextMode;
uint32_t& autoRetry = settingValues.autoRetry;

char gfullfilename[1024] = "";
char* gpartfilename = gfullfilename;
char myname[1024] = "unknown";
unsigned mynamelen = 7;

namespace {
void setText(char* dst, const char* src) { snprintf(dst, kTextSetting, "%s", src); }

uint32_t readNumber(const reg::Key& key, const char* name, uint32_t missing) {
    uint32_t value;
    return key.readDword(name, &value) ? value : missing;
}

void readTextOr(const reg::Key& key, const char* name, char* dst, const char* missing) {
    // The whole buffer is replaced: nothing of an older, longer text stays
    // after the end of the new one.
    char buf[kTextSetting] = {};
    if (key.readText(name, buf, sizeof buf))
        memcpy(dst, buf, sizeof buf);
    else
        setText(dst, missing);
}

bool storedHere(const SettingRow& row, SettingGroup group) {
    return row.group == group && row.name && row.rule != SettingRule::filterStore;
}

// What loading gives a number row when its value cannot be read.
uint32_t missingNumber(const reg::Key& key, const SettingRow& row) {
    if (row.rule != SettingRule::anonymousFallback) return row.whenMissing.number;
    for (const SettingRow& legacy : settingsTable())
        if (legacy.rule == SettingRule::legacyAnonymous) return readNumber(key, legacy.name, 0);
    return row.whenMissing.number;
}

void loadRow(const reg::Key& key, const SettingRow& row) {
    const SettingVariable v = row.in(settingValues);
    if (row.kind == SettingKind::text) {
        char fallback[kTextSetting];
        if (row.rule == SettingRule::genuineViaDefault)
            genuineViaText(fallback, myname, myPort);
        else
            setText(fallback, row.whenMissing.text);
        readTextOr(key, row.name, v.text, fallback);
        return;
    }
    if (row.kind == SettingKind::legacy) return;  // read only as a fallback
    uint32_t n = readNumber(key, row.name, missingNumber(key, row));
    switch (row.kind) {
    case SettingKind::flag: *v.flag = int(n); break;
    case SettingKind::port: *v.port = static_cast<unsigned short>(n); break;
    case SettingKind::via: *v.via = static_cast<ViaType>(uint8_t(n)); break;
    default: *v.number = n; break;
    }
}

void saveRow(reg::Key& key, const SettingRow& row) {
    const SettingVariable v = row.in(settingValues);
    switch (row.kind) {
    case SettingKind::text: key.writeText(row.name, v.text); break;
    case SettingKind::legacy: key.deleteValue(row.name); break;
    case SettingKind::flag: key.writeDword(row.name, uint32_t(*v.flag)); break;
    case SettingKind::port: key.writeDword(row.name, *v.port); break;
    case SettingKind::via: key.writeDword(row.name, uint32_t(*v.via)); break;
    default: key.writeDword(row.name, *v.number); break;
    }
}

void resetRow(const SettingRow& row) {
    const SettingVariable v = row.in(settingValues);
    switch (row.kind) {
    case SettingKind::text: setText(v.text, row.builtIn.text); break;
    case SettingKind::legacy: break;
    case SettingKind::flag: *v.flag = int(row.builtIn.number); break;
    case SettingKind::port: *v.port = static_cast<unsigned short>(row.builtIn.number); break;
    case SettingKind::via: *v.via = static_cast<ViaType>(row.builtIn.number); break;
    default: *v.number = row.builtIn.number; break;
    }
}

// One page's load: the group's rows in table order. No key: every value
// counts as missing.
void loadGroup(SettingGroup group) {
    reg::Key key;
    key.open(kSettingsKey);
    for (const SettingRow& row : settingsTable())
        if (storedHere(row, group)) loadRow(key, row);
}

// One page's save: open (or create) the key, write the group, and report
// whether it reached the store.
bool saveGroup(SettingGroup group) {
    {
        reg::Batch batch;
        reg::Key key;
        if (!key.create(kSettingsKey)) return false;
        for (const SettingRow& row : settingsTable())
            if (storedHere(row, group)) saveRow(key, row);
    }
    return reg::Batch::lastCommitOk();
}

// Before anything else: the built-in values, published, so that a worker
// started before the first load (only tests do that) reads them too.
[[maybe_unused]] const bool builtInValuesSet = (resetSettingsToBuiltIn(), publishSettings(), true);
}  // namespace

void recordProcessFacts(const char* programPath) {
    snprintf(gfullfilename, sizeof gfullfilename, "%s", programPath ? programPath : "");
    gpartfilename = gfullfilename;
    for (char* p = gfullfilename; *p; ++p)
        if (*p == '/' || *p == ':' || *p == '\\') gpartfilename = p + 1;
    char host[1024];
    if (plat::localHostName(host, sizeof host) && host[0]) {
        snprintf(myname, sizeof myname, "%s", host);
    } else {
        snprintf(myname, sizeof myname, "unknown");
    }
    mynamelen = unsigned(strlen(myname));
}

void resetSettingsToBuiltIn() {
    for (const SettingRow& row : settingsTable()) resetRow(row);
}

void loadGeneralSettings() { loadGroup(SettingGroup::general); }
bool saveGeneralSettings() { return saveGroup(SettingGroup::general); }
void loadPrivacySettings() { loadGroup(SettingGroup::privacy); }
bool savePrivacySettings() { return saveGroup(SettingGroup::privacy); }
void loadAdvancedSettings() { loadGroup(SettingGroup::advanced); }
bool saveAdvancedSettings() { return saveGroup(SettingGroup::advanced); }
void loadDebugSettings() { loadGroup(SettingGroup::debug); }
bool saveDebugSettings() { return saveGroup(SettingGroup::debug); }

void loadSettingGroups() {
    loadDebugSettings();  // Debug 1
    loadDebugSettings();  // Debug 0
    loadAdvancedSettings();
    loadPrivacySettings();
    loadGeneralSettings();
}
