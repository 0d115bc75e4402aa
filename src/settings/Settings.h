// Every setting of the program: the working values that loading and the
// pages change, one struct of them. Connection workers read the
// copy published in SettingsSnapshot.h instead. Names, stored forms and
// defaults are rows of SettingsTable.h; persistence is grouped by the
// property page that owns the values, and each group's load and save live
// here so the Linux build loads exactly what the Windows pages do.
#pragma once

#include <cstdint>

enum ViaType : uint8_t { genuine = 0, override = 1, noVia = 2 };

const unsigned kTextSetting = 256;  // every text setting: at most 255 chars

// The values, one field a setting. A setting is its field here and its row
// in SettingsTable.cpp, which points at the field: loading, saving, the
// built-in values and `hushnet config` reach it through the row, and a
// snapshot is a copy of the whole struct (text settings are fixed buffers,
// so a copy holds the texts themselves).
struct SettingValues {
    int enabled;
    int startEnabled;
    unsigned short myPort;
    int useprox;
    char proxname[kTextSetting];
    unsigned short proxport;
    int usetun;
    char tunname[kTextSetting];
    unsigned short tunport;
    int systemProxy;  // Windows: the user's proxy settings point here while running
    int anonUserAgent;
    int anonUA;
    int anonReferer;
    int anonFrom;
    ViaType viaType;
    char viaText[kTextSetting];
    int gopherImages;
    int useLocal;
    char localPath[kTextSetting];
    int nocache;
    char filterFile[kTextSetting];
    uint32_t contextMode;
    uint32_t autoRetry;
};

// The working values.
extern SettingValues settingValues;

// The working values by their own names, as the code has always read them.
// A setting added later is read as settingValues.name (working) or
// settings.name (a snapshot) and needs no line here.
extern int& enabled;
extern int& startEnabled;
extern unsigned short& myPort;
extern int& useprox;
extern char (&proxname)[kTextSetting];
extern unsigned short& proxport;
extern int& usetun;
extern char (&tunname)[kTextSetting];
extern unsigned short& tunport;
extern int& anonUserAgent;
extern int& anonUA;
extern int& anonReferer;
extern int& anonFrom;
extern ViaType& viaType;
extern char (&viaText)[kTextSetting];
extern int& gopherImages;
extern int& useLocal;
extern char (&localPath)[kTextSetting];
extern int& nocache;
extern char (&filterFile)[kTextSetting];
extern uint32_t& contextMode;
extern uint32_t& autoRetry;

// Process facts recorded at start-up, before the settings are loaded.
extern char gfullfilename[1024];   // the program file's full path
extern char* gpartfilename;        // just after its last '/', ':' or '\'
extern char myname[1024];          // local host name, "unknown" until known
extern unsigned mynamelen;

extern const char kSettingsKey[];        // "Software\Larkspire\Hushnet"
extern const char kDefaultProxyHost[];   // built-in upstream proxy host
extern const char kDefaultFilterFile[];  // "_hushnet.hff"
const uint32_t kDefaultContextMode = 0xE0000;
const unsigned short kDefaultPort = 8080;  // the port the proxy listens on

// Records gfullfilename/gpartfilename and myname (start-up, both builds).
void recordProcessFacts(const char* programPath);

// Puts every variable back to its built-in value (done before any other
// code runs; tests). Publishes nothing.
void resetSettingsToBuiltIn();

// The per-page groups, in the order the pages read and write them.
void loadGeneralSettings();
bool saveGeneralSettings();
void loadPrivacySettings();
bool savePrivacySettings();
void loadAdvancedSettings();
bool saveAdvancedSettings();
void loadDebugSettings();
bool saveDebugSettings();

// Loads every group in the order start-up does: Debug 1, Debug 0, Advanced,
// Privacy, General (last registered page first; the filter rules follow
// them). The Windows build gets the same order from its registered property
// pages.
void loadSettingGroups();
