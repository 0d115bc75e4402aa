#include "settings/Settings.h"

#include <cstdio>
#include <cstring>

#include "platform/Registry.h"
#include "platform/Sockets.h"

const char kSettingsKey[] = "Software\\Larkspire\\Hushnet";
const char kDefaultProxyHost[] = "proxy";
const char kDefaultFilterFile[] = "_hushnet.hff";

int enabled = 1;
int startEnabled = 1;
unsigned short myPort = 8080;
int useprox = 0;
char proxname[kTextSetting] = "proxy";
unsigned short proxport = 8080;
int usetun = 1;
char tunname[kTextSetting] = "127.0.0.1";
unsigned short tunport = 9999;
int anonUserAgent = 0;
int anonUA = 0;
int anonReferer = 0;
int anonFrom = 0;
ViaType viaType = genuine;
char viaText[kTextSetting] = "";
int gopherImages = 0;
int useLocal = 0;
char localPath[kTextSetting] = "";
int nocache = 0;
char filterFile[kTextSetting] = "";
uint32_t contextMode = 0;
uint32_t autoRetry = 0;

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
    // Workers may read the setting meanwhile: every byte after the text is
    // NUL, so the copy never leaves the setting without an end.
    char buf[kTextSetting] = {};
    if (key.readText(name, buf, sizeof buf))
        memcpy(dst, buf, sizeof buf);
    else
        setText(dst, missing);
}

// Every page's save: open (or create) the key, write the group, and report
// whether it reached the store.
template <typename Writer>
bool saveGroup(Writer write) {
    {
        reg::Batch batch;
        reg::Key key;
        if (!key.create(kSettingsKey)) return false;
        write(key);
    }
    return reg::Batch::lastCommitOk();
}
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
    enabled = 1;
    startEnabled = 1;
    myPort = 8080;
    useprox = 0;
    setText(proxname, kDefaultProxyHost);
    proxport = 8080;
    usetun = 1;
    setText(tunname, "127.0.0.1");
    tunport = 9999;
    anonUserAgent = anonUA = anonReferer = anonFrom = 0;
    viaType = genuine;
    viaText[0] = 0;
    gopherImages = 0;
    useLocal = 0;
    localPath[0] = 0;
    nocache = 0;
    filterFile[0] = 0;
    contextMode = 0;
    autoRetry = 0;
}

// ---- General ------------------------------------------------------------

void loadGeneralSettings() {
    reg::Key key;
    key.open(kSettingsKey);  // no key: every value counts as missing
    startEnabled = int(readNumber(key, "enabled", 1));
    useprox = int(readNumber(key, "useProxy", 0));
    usetun = int(readNumber(key, "useTunnel", 1));
    readTextOr(key, "proxyHost", proxname, kDefaultProxyHost);
    proxport = static_cast<unsigned short>(readNumber(key, "proxyPort", 8080));
    readTextOr(key, "tunnelHost", tunname, "127.0.0.1");
    tunport = static_cast<unsigned short>(readNumber(key, "tunnelPort", 9999));
    myPort = static_cast<unsigned short>(readNumber(key, "port", 8080));
}

bool saveGeneralSettings() {
    return saveGroup([](reg::Key& key) {
        key.writeDword("enabled", uint32_t(startEnabled));
        key.writeDword("useProxy", uint32_t(useprox));
        key.writeDword("useTunnel", uint32_t(usetun));
        key.writeText("proxyHost", proxname);
        key.writeDword("proxyPort", proxport);
        key.writeText("tunnelHost", tunname);
        key.writeDword("tunnelPort", tunport);
        key.writeDword("port", myPort);
    });
}

// ---- Privacy ------------------------------------------------------------

void loadPrivacySettings() {
    reg::Key key;
    key.open(kSettingsKey);
    // The older single switch stands in for each flag that is not stored.
    uint32_t anonymous = readNumber(key, "anonymous", 0);
    anonUserAgent = int(readNumber(key, "anonUserAgent", anonymous));
    anonUA = int(readNumber(key, "anonUA", anonymous));
    anonReferer = int(readNumber(key, "anonReferer", anonymous));
    anonFrom = int(readNumber(key, "anonFrom", anonymous));
    viaType = static_cast<ViaType>(uint8_t(readNumber(key, "viaType", genuine)));
    char fallback[kTextSetting];
    snprintf(fallback, sizeof fallback, "1.0 %s:%u (Hushnet/0.3beta)", myname, unsigned(myPort));
    readTextOr(key, "viaText", viaText, fallback);
}

bool savePrivacySettings() {
    return saveGroup([](reg::Key& key) {
        key.writeDword("anonUserAgent", uint32_t(anonUserAgent));
        key.writeDword("anonUA", uint32_t(anonUA));
        key.writeDword("anonReferer", uint32_t(anonReferer));
        key.writeDword("anonFrom", uint32_t(anonFrom));
        key.deleteValue("anonymous");
        key.writeDword("viaType", uint32_t(viaType));
        key.writeText("viaText", viaText);
    });
}

// ---- Advanced -----------------------------------------------------------

void loadAdvancedSettings() {
    reg::Key key;
    key.open(kSettingsKey);
    gopherImages = int(readNumber(key, "gopherImg", 0));
    useLocal = int(readNumber(key, "useLocal", 0));
    readTextOr(key, "localPath", localPath, "");
    nocache = int(readNumber(key, "nocache", 0));
}

bool saveAdvancedSettings() {
    return saveGroup([](reg::Key& key) {
        key.writeDword("gopherImg", uint32_t(gopherImages));
        key.writeDword("useLocal", uint32_t(useLocal));
        key.writeText("localPath", localPath);
        key.writeDword("nocache", uint32_t(nocache));
    });
}

// ---- Debug --------------------------------------------------------------

void loadDebugSettings() {
    reg::Key key;
    key.open(kSettingsKey);
    contextMode = readNumber(key, "contextMode", kDefaultContextMode);
    autoRetry = readNumber(key, "autoRetry", 0);
}

bool saveDebugSettings() {
    return saveGroup([](reg::Key& key) {
        key.writeDword("contextMode", contextMode);
        key.writeDword("autoRetry", autoRetry);
    });
}

void loadSettingGroups() {
    loadDebugSettings();  // Debug 1
    loadDebugSettings();  // Debug 0
    loadAdvancedSettings();
    loadPrivacySettings();
    loadGeneralSettings();
}
