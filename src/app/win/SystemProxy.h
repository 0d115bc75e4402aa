// This user's proxy settings (HKCU\...\Internet Settings) pointed at the
// PAC file while Hushnet runs with systemProxy on, so Chromium, Edge and
// Firefox (which follow them) use Hushnet with no setup of their own.
//
// Before the first change the user's own AutoConfigURL, ProxyEnable,
// ProxyServer and ProxyOverride are copied under Hushnet's key (subkey
// "userProxy"; a value missing there was missing in the user's settings),
// and they are put back exactly on Close, when the setting is turned off,
// and by the uninstaller. After a crash the PAC address stays set (its
// DIRECT fallback keeps browsers working without Hushnet); the next start
// finds the copy still there, or recognises its own address, and never
// takes the address for the user's own.
#pragma once

#include <string>

extern const char kInternetSettingsKey[];  // under HKEY_CURRENT_USER
extern const char kUserProxyKey[];         // the user's values, kept

// What the settings should be now: with systemProxy on and a port, the PAC
// address of `port` (saving the user's values first when they are not
// saved yet); otherwise the user's values back. Running programs are told
// when anything changed. Start-up, after the General page's apply, Close.
void followSystemProxy(bool on, unsigned short port);

// Puts the user's values back, if saved; tells running programs.
void restoreSystemProxy();

// Whether `url` is an address this program sets (the PAC address of any
// port), so that it is never kept as the user's own.
bool isOwnPacAddress(const char* url);
