// Settings defaults and the load rules, against the real store of the
// platform (the registry under Wine, the REGEDIT4 file on Linux).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filters/FilterStore.h"
#include "platform/Registry.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"
#include "settings/SettingsTable.h"
#include "support/TestEnv.h"

namespace {
// Takes the tree down from the leaves: first the entries under filters, then filters, then Hushnet
// itself, so no step relies on deleting a key that still has subkeys. The inner blocks end each
// key object before its own key is deleted through the parent.
void wipeSettings() {
    {
        reg::Key filters;
        if (filters.create("Software\\Larkspire\\Hushnet\\filters")) {
            char name[512];
            // The index stays 0 because each deletion moves the next entry to the front; counting
            // upwards would skip entries. A failed delete ends the loop too, so an entry that
            // can't be removed doesn't make it spin forever.
            while (filters.enumKey(0, name, sizeof name) && filters.deleteKey(name)) {
            }
        }
    }
    {
        reg::Key hushnet;
        if (hushnet.create(kSettingsKey)) hushnet.deleteKey("filters");
    }
    reg::Key larkspire;
    if (larkspire.create("Software\\Larkspire")) larkspire.deleteKey("Hushnet");
}

// A failed ASSERT here returns from this helper only. The test that called it is marked as failed
// but runs on, so later mismatches may just follow from a value that was never stored.
void store(const char* name, uint32_t value) {
    reg::Key key;
    ASSERT_TRUE(key.create(kSettingsKey));
    ASSERT_TRUE(key.writeDword(name, value));
}

void storeText(const char* name, const char* value) {
    reg::Key key;
    ASSERT_TRUE(key.create(kSettingsKey));
    ASSERT_TRUE(key.writeText(name, value));
}

// The settings live in process-wide variables and in a store that outlasts the process, so both
// are cleared on each side of a test. Neither step publishes: a test that calls publishSettings
// has to restore the published snapshot itself.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        wipeSettings();
        resetSettingsToBuiltIn();
    }
    void TearDown() override {
        wipeSettings();
        resetSettingsToBuiltIn();
    }
};
}  // namespace

TEST_F(SettingsTest, EmptyStoreGivesTheDefaults) {
    // Has to run before loading, because the expected Via text contains myname, which is filled in
    // here.
    recordProcessFacts("/opt/hushnet/hushnet");
    loadSettingGroups();
    loadFilterFileSetting();
    EXPECT_EQ(startEnabled, 1);
    EXPECT_EQ(myPort, 8080);
    EXPECT_EQ(useprox, 0);
    EXPECT_STREQ(proxname, kDefaultProxyHost);
    EXPECT_EQ(proxport, 8080);
    EXPECT_EQ(usetun, 0);  // https straight to the sites
    EXPECT_STREQ(tunname, "127.0.0.1");
    EXPECT_EQ(settingValues.systemProxy, 1);
    EXPECT_EQ(tunport, 9999);
    EXPECT_EQ(anonUserAgent + anonUA + anonReferer + anonFrom, 0);
    EXPECT_EQ(viaType, genuine);
    EXPECT_EQ(std::string(viaText), "1.0 " + std::string(myname) + ":8080 (Hushnet/0.3beta)");
    EXPECT_EQ(gopherImages + useLocal + nocache, 0);
    EXPECT_STREQ(localPath, "");
    EXPECT_STREQ(filterFile, "_hushnet.hff");
    EXPECT_EQ(contextMode, 0xE0000u);
    EXPECT_EQ(autoRetry, 0u);
}

// Ports keep 16 bits: 70000 - 65536 = 4464 and 99999 - 65536 = 34463. The Via type keeps its low
// byte: 258 is 0x102, which leaves 2, expected to be noVia.
TEST_F(SettingsTest, NumbersKeepTheirLowBits) {
    store("port", 70000);
    store("proxyPort", 99999);
    store("viaType", 258);
    loadSettingGroups();
    EXPECT_EQ(myPort, 4464);
    EXPECT_EQ(proxport, 34463);
    EXPECT_EQ(viaType, noVia);
}

// The default Via text is put together while myPort still holds 8080 from the reset. The stored
// 9000 arrives afterwards and the text is not rebuilt, so changing the load order of the groups
// would change this text.
TEST_F(SettingsTest, DefaultViaTextUsesTheBuiltInPortBecauseGeneralLoadsLater) {
    store("port", 9000);
    loadSettingGroups();
    EXPECT_EQ(myPort, 9000);
    EXPECT_EQ(std::string(viaText), "1.0 " + std::string(myname) + ":8080 (Hushnet/0.3beta)");
}

TEST_F(SettingsTest, LegacyAnonymousStandsInForMissingFlags) {
    store("anonymous", 1);
    loadPrivacySettings();
    EXPECT_EQ(anonUserAgent, 1);
    EXPECT_EQ(anonUA, 1);
    EXPECT_EQ(anonReferer, 1);
    EXPECT_EQ(anonFrom, 1);

    // A flag stored under its own name wins over the old switch, even when it is 0; the flags
    // still missing go on taking 1 from it.
    store("anonFrom", 0);
    loadPrivacySettings();
    EXPECT_EQ(anonUserAgent, 1);
    EXPECT_EQ(anonFrom, 0);

    // Saving writes the four flags and drops the old switch.
    ASSERT_TRUE(savePrivacySettings());
    reg::Key key;
    ASSERT_TRUE(key.open(kSettingsKey));
    uint32_t v;
    EXPECT_FALSE(key.readDword("anonymous", &v));
    ASSERT_TRUE(key.readDword("anonUA", &v));
    // The saved flags are the resolved ones: anonUA was never stored by itself and got its 1 from
    // the old switch, so dropping that switch loses nothing.
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(key.readDword("anonFrom", &v));
    EXPECT_EQ(v, 0u);
}

// Defaults are chosen value by value, not for the group as a whole.
TEST_F(SettingsTest, MissingTextGetsItsDefaultEvenWhenOthersExist) {
    store("useProxy", 1);
    storeText("tunnelHost", "tunnel.example");
    loadGeneralSettings();
    EXPECT_EQ(useprox, 1);
    EXPECT_STREQ(proxname, kDefaultProxyHost);
    EXPECT_STREQ(tunname, "tunnel.example");
}

// The limit counts the terminator: 255 characters plus the NUL fill the 256-byte field, while 256
// characters are rejected whole, not cut short.
TEST_F(SettingsTest, TextThatDoesNotFitCountsAsMissing) {
    storeText("proxyHost", std::string(256, 'h').c_str());
    storeText("tunnelHost", std::string(255, 't').c_str());
    loadGeneralSettings();
    EXPECT_STREQ(proxname, kDefaultProxyHost);
    EXPECT_EQ(std::string(tunname), std::string(255, 't'));
}

// The values set here differ from the defaults, so a value that is not saved or not loaded shows
// up. anonUA and anonFrom stay 0 between flags set to 1, which would reveal flags stored under
// each other's names.
TEST_F(SettingsTest, EachGroupSavesAndLoadsBack) {
    startEnabled = 0;
    useprox = 1;
    strcpy(proxname, "upstream.example");
    proxport = 3128;
    usetun = 1;  // a stored tunnel switch keeps its meaning over the built-in 0
    strcpy(tunname, "10.9.8.7");
    tunport = 443;
    myPort = 8181;
    settingValues.systemProxy = 0;
    anonUserAgent = 1;
    anonReferer = 1;
    viaType = override;
    // Quotes and backslashes need escaping in a REGEDIT4 text file, so this text checks both
    // writing and reading them.
    strcpy(viaText, "1.1 \"quoted\" \\back\\slash");
    gopherImages = 1;
    useLocal = 1;
    strcpy(localPath, "C:\\Local Copies");
    nocache = 1;
    contextMode = 0x12345678;
    autoRetry = 1;
    ASSERT_TRUE(saveGeneralSettings());
    ASSERT_TRUE(savePrivacySettings());
    ASSERT_TRUE(saveAdvancedSettings());
    ASSERT_TRUE(saveDebugSettings());

    // Without this reset the variables would still hold the values set above, and the checks would
    // pass even if loading did nothing.
    resetSettingsToBuiltIn();
    loadGeneralSettings();
    loadPrivacySettings();
    loadAdvancedSettings();
    loadDebugSettings();
    EXPECT_EQ(startEnabled, 0);
    EXPECT_EQ(useprox, 1);
    EXPECT_STREQ(proxname, "upstream.example");
    EXPECT_EQ(proxport, 3128);
    EXPECT_EQ(usetun, 1);
    EXPECT_STREQ(tunname, "10.9.8.7");
    EXPECT_EQ(tunport, 443);
    EXPECT_EQ(myPort, 8181);
    EXPECT_EQ(settingValues.systemProxy, 0);
    EXPECT_EQ(anonUserAgent, 1);
    EXPECT_EQ(anonUA, 0);
    EXPECT_EQ(anonReferer, 1);
    EXPECT_EQ(anonFrom, 0);
    EXPECT_EQ(viaType, override);
    EXPECT_STREQ(viaText, "1.1 \"quoted\" \\back\\slash");
    EXPECT_EQ(gopherImages, 1);
    EXPECT_EQ(useLocal, 1);
    EXPECT_STREQ(localPath, "C:\\Local Copies");
    EXPECT_EQ(nocache, 1);
    EXPECT_EQ(contextMode, 0x12345678u);
    EXPECT_EQ(autoRetry, 1u);
}

// The built-in values differ from what loading gives for a missing value
// in three settings; reset gives the built-in ones, for every setting.
TEST_F(SettingsTest, ResetGivesEveryBuiltInValue) {
    recordProcessFacts("/opt/hushnet/hushnet");
    loadSettingGroups();  // viaText, filterFile and contextMode get their "missing" values
    loadFilterFileSetting();
    enabled = 0;
    myPort = 1;
    useprox = 1;
    strcpy(proxname, "p");
    anonFrom = 1;
    viaType = noVia;
    strcpy(localPath, "/l");
    autoRetry = 1;
    resetSettingsToBuiltIn();
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(startEnabled, 1);
    EXPECT_EQ(myPort, 8080);
    EXPECT_EQ(useprox, 0);
    EXPECT_STREQ(proxname, kDefaultProxyHost);
    EXPECT_EQ(anonFrom, 0);
    EXPECT_EQ(viaType, genuine);
    // This text, filterFile and contextMode are the three that differ: loading an empty store
    // gives a composed Via text, "_hushnet.hff" and 0xE0000, reset gives empty texts and 0.
    EXPECT_STREQ(viaText, "");
    EXPECT_STREQ(localPath, "");
    EXPECT_STREQ(filterFile, "");
    EXPECT_EQ(contextMode, 0u);
    EXPECT_EQ(autoRetry, 0u);
}

// Each row gets a value of its own, so a row that misses the snapshot or
// shares another row's field shows as a value that did not arrive.
TEST_F(SettingsTest, EveryRowReachesTheSnapshot) {
    uint32_t distinct = 3;  // above every flag and via value a row holds at first
    for (const SettingRow& row : settingsTable()) {
        // The row finds its field inside whichever values object it is given, so the same table
        // writes the working values here and reads the snapshot below.
        const SettingVariable v = row.in(settingValues);
        ++distinct;
        switch (row.kind) {
        case SettingKind::flag: *v.flag = int(distinct); break;
        case SettingKind::port: *v.port = static_cast<unsigned short>(distinct); break;
        case SettingKind::number:
        case SettingKind::bits: *v.number = distinct; break;
        case SettingKind::via: *v.via = static_cast<ViaType>(distinct); break;
        case SettingKind::text: snprintf(v.text, kTextSetting, "row %u", distinct); break;
        // Nothing is written for a legacy row, yet it has used up a number. Both loops must count
        // it, or every later row would be compared with its neighbour's value.
        case SettingKind::legacy: break;
        }
    }
    publishSettings();
    SettingValues published = *currentSettings();
    distinct = 3;
    for (const SettingRow& row : settingsTable()) {
        const SettingVariable v = row.in(published);
        const std::string name = row.name ? row.name : "(not stored)";
        ++distinct;
        switch (row.kind) {
        case SettingKind::flag: EXPECT_EQ(*v.flag, int(distinct)) << name; break;
        case SettingKind::port: EXPECT_EQ(*v.port, distinct) << name; break;
        case SettingKind::number:
        case SettingKind::bits: EXPECT_EQ(*v.number, distinct) << name; break;
        case SettingKind::via: EXPECT_EQ(unsigned(*v.via), distinct) << name; break;
        case SettingKind::text:
            EXPECT_EQ(std::string(v.text), "row " + std::to_string(distinct)) << name;
            break;
        case SettingKind::legacy: break;
        }
    }
    // The fixture's TearDown resets only the working values, so without this publication later
    // tests would find the row numbers in the current snapshot.
    resetSettingsToBuiltIn();
    publishSettings();
}

// Both separators are recognised whatever the platform, and an extension stays part of the name.
TEST(ProcessFacts, ProgramFolderAndHostName) {
    recordProcessFacts("C:\\Program Files\\Hushnet\\hushnet.exe");
    EXPECT_STREQ(gpartfilename, "hushnet.exe");
    recordProcessFacts("/usr/local/bin/hushnet");
    EXPECT_STREQ(gpartfilename, "hushnet");
    EXPECT_GT(mynamelen, 0u);
    EXPECT_EQ(strlen(myname), mynamelen);
}
