// This user's proxy settings while the program runs, in the real registry
// (the test's own HKEY_CURRENT_USER): the PAC address set at start and
// after a port change, the user's own values put back exactly, also after
// a run that ended without Close, on Close and when the General page turns
// the setting off.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "app/shell/ContextMode.h"
#include "app/win/Hushnet.h"
#include "app/win/Resource.h"
#include "app/win/SystemProxy.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "support/Loopback.h"
#include "win/AppHarness.h"
#include "win/PageHarness.h"

namespace {

// What a value holds: "sz:TEXT", "dword:N" or "" when it is missing.
std::string value(const char* key, const char* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "";
    char data[1024] = {};
    DWORD size = sizeof data - 1, type = 0;
    LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return "";
    if (type == REG_DWORD) return "dword:" + std::to_string(*reinterpret_cast<DWORD*>(data));
    if (type == REG_SZ) return "sz:" + std::string(data);
    return "other";
}

bool keyExists(const char* key) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

std::string pac(unsigned short port) {
    return "sz:http://127.0.0.1:" + std::to_string(port) + "/hushnet.pac";
}

const char* const kNames[] = {"AutoConfigURL", "ProxyEnable", "ProxyServer", "ProxyOverride"};
typedef std::map<std::string, std::string> Values;

Values userValues() {
    Values v;
    for (const char* name : kNames) v[name] = value(kInternetSettingsKey, name);
    return v;
}

// The user's settings as a test starts them: "" leaves a value out.
void seed(const Values& values) {
    RegDeleteTreeA(HKEY_CURRENT_USER, kInternetSettingsKey);
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &h, nullptr);
    for (const auto& kv : values) {
        const std::string& v = kv.second;
        if (v.compare(0, 6, "dword:") == 0) {
            DWORD n = DWORD(std::stoul(v.substr(6)));
            RegSetValueExA(h, kv.first.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
        } else if (v.compare(0, 3, "sz:") == 0) {
            RegSetValueExA(h, kv.first.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(v.c_str() + 3), DWORD(v.size() - 2));
        }
    }
    RegCloseKey(h);
}

const Values kCorporate = {{"AutoConfigURL", "sz:http://wpad.corp.example/proxy.pac"},
                           {"ProxyEnable", "dword:1"},
                           {"ProxyServer", "sz:cache.corp.example:3128"},
                           {"ProxyOverride", ""}};
const Values kNothing = {{"AutoConfigURL", ""}, {"ProxyEnable", "dword:0"},
                         {"ProxyServer", ""}, {"ProxyOverride", ""}};

class SystemProxy : public testing::Test {
protected:
    void SetUp() override {
        apptest::wipeSettings();
        resetSettingsToBuiltIn();
    }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kInternetSettingsKey); }
};

}  // namespace

TEST_F(SystemProxy, ThePacAddressWhileOnAndTheUserValuesExactlyBack) {
    for (const Values* user : {&kCorporate, &kNothing}) {
        seed(*user);
        followSystemProxy(true, 8123);
        Values now = *user;
        now["AutoConfigURL"] = pac(8123);
        EXPECT_EQ(userValues(), now);
        // A new port: the new address, the user's values still kept as
        // they were (not the address of the first port).
        followSystemProxy(true, 8124);
        now["AutoConfigURL"] = pac(8124);
        EXPECT_EQ(userValues(), now);
        followSystemProxy(false, 8124);  // turned off
        EXPECT_EQ(userValues(), *user);
        EXPECT_FALSE(keyExists(kUserProxyKey));
        restoreSystemProxy();  // nothing kept: nothing changes
        EXPECT_EQ(userValues(), *user);
    }
}

TEST_F(SystemProxy, AfterARunWithoutCloseTheOwnAddressIsNeverTakenForTheUsers) {
    // The kept copy survived the crash: it is the one put back.
    seed(kCorporate);
    followSystemProxy(true, 8123);
    followSystemProxy(true, 8200);  // the next start, on another port
    restoreSystemProxy();
    EXPECT_EQ(userValues(), kCorporate);

    // The copy was lost too (settings removed meanwhile): our address is
    // recognised and counts as missing.
    seed(kNothing);
    followSystemProxy(true, 8123);
    RegDeleteTreeA(HKEY_CURRENT_USER, kUserProxyKey);
    followSystemProxy(true, 8300);
    EXPECT_EQ(value(kInternetSettingsKey, "AutoConfigURL"), pac(8300));
    restoreSystemProxy();
    EXPECT_EQ(userValues(), kNothing);

    for (const char* url : {"http://127.0.0.1:8080/hushnet.pac", "http://127.0.0.1:1/wpad.dat"})
        EXPECT_TRUE(isOwnPacAddress(url)) << url;
    for (const char* url : {"http://127.0.0.1:8080/other.pac", "http://127.0.0.2:8080/hushnet.pac",
                            "http://127.0.0.1:/hushnet.pac", "http://127.0.0.1:8080/hushnet.pac?x"})
        EXPECT_FALSE(isOwnPacAddress(url)) << url;
}

TEST_F(SystemProxy, StartSetsItCloseAndTheGeneralPagePutTheUserValuesBack) {
    seed(kCorporate);
    {
        apptest::App app(CM_SET_FOREGROUND | CM_POST_NULL);
        ASSERT_TRUE(app.started());
        EXPECT_EQ(value(kInternetSettingsKey, "AutoConfigURL"), pac(app.port()));
        EXPECT_EQ(app.close(), 0);
    }
    EXPECT_EQ(userValues(), kCorporate);
    {
        // Signing out: the process ends without WM_DESTROY.
        apptest::App app(CM_SET_FOREGROUND | CM_POST_NULL);
        ASSERT_TRUE(app.started());
        EXPECT_EQ(value(kInternetSettingsKey, "AutoConfigURL"), pac(app.port()));
        SendMessageA(hwnd, WM_ENDSESSION, TRUE, 0);
        EXPECT_EQ(userValues(), kCorporate);
        EXPECT_EQ(app.close(), 0);
    }
    EXPECT_EQ(userValues(), kCorporate);

    // Off in the settings: the start changes nothing.
    apptest::storeNumber("systemProxy", 0);
    {
        apptest::App app(CM_SET_FOREGROUND | CM_POST_NULL);
        ASSERT_TRUE(app.started());
        EXPECT_EQ(userValues(), kCorporate);
        EXPECT_EQ(app.close(), 0);
    }

    // The General page: ticked, a port change, unticked.
    pagetest::freshSettings();
    myPort = testnet::unusedPort();
    ASSERT_TRUE(startListening());
    {
        pagetest::Sheet sheet(pagetest::kGeneral);
        HWND page = sheet.current();
        EXPECT_EQ(pagetest::checkState(page, IDC_SYSTEM_PROXY), UINT(BST_CHECKED));
        sheet.apply();
        EXPECT_EQ(value(kInternetSettingsKey, "AutoConfigURL"), pac(myPort));
        unsigned short next = testnet::unusedPort();
        pagetest::setText(page, IDC_PORT, std::to_string(next).c_str());
        sheet.apply();
        EXPECT_EQ(value(kInternetSettingsKey, "AutoConfigURL"), pac(next));
        pagetest::click(page, IDC_SYSTEM_PROXY);
        sheet.apply();
        EXPECT_EQ(settingValues.systemProxy, 0);
        uint32_t stored = 1;
        EXPECT_TRUE(apptest::readNumber("systemProxy", &stored) && stored == 0);
        EXPECT_EQ(userValues(), kCorporate);
    }
    stopListening();
}
