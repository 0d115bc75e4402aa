/*
 * Carries the general settings between the program's globals and the controls of one property
 * page. init fills the controls from the globals and apply reads them back, so nothing typed takes
 * effect before Apply. apply then reopens the listener if the port changed, publishes and saves
 * the settings, and lets the system proxy follow. generalWnd holds the page window between init
 * and exit.
 */
#include "app/win/pages/GeneralDialog.h"

#include <cstdio>
#include <cstring>

#include "app/shell/PortChange.h"
#include "app/shell/PortText.h"
#include "app/win/Resource.h"
#include "app/win/SystemProxy.h"
#include "app/win/pages/Controls.h"
#include "proxy/Listener.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

HWND generalWnd = nullptr;

namespace {
const DialogPage::HelpTopics kTopics[] = {
    {IDC_ENABLED, "auto.enabled"},
    {IDC_PORT_LABEL, "auto.port"},
    {IDC_PORT, "auto.port"},
    {IDC_START_ENABLED, "auto.startenabled"},
    {IDC_USE_PROXY, "auto.proxy"},
    {IDC_PROXY_HOST_LABEL, "auto.proxy"},
    {IDC_PROXY_HOST, "auto.proxy"},
    {IDC_PROXY_PORT_LABEL, "auto.proxy"},
    {IDC_PROXY_PORT, "auto.proxy"},
    {IDC_USE_TUNNEL, "auto.tunnel"},
    {IDC_TUNNEL_HOST_LABEL, "auto.tunnel"},
    {IDC_TUNNEL_HOST, "auto.tunnel"},
    {IDC_TUNNEL_PORT_LABEL, "auto.tunnel"},
    {IDC_TUNNEL_PORT, "auto.tunnel"},
    {IDC_SYSTEM_PROXY, "auto.systemproxy"},
};

const int kProxyGroup[] = {IDC_PROXY_HOST_LABEL, IDC_PROXY_HOST, IDC_PROXY_PORT_LABEL,
                           IDC_PROXY_PORT};
const int kTunnelGroup[] = {IDC_TUNNEL_HOST_LABEL, IDC_TUNNEL_HOST, IDC_TUNNEL_PORT_LABEL,
                            IDC_TUNNEL_PORT};

// The largest port, 65535, has five digits.
const int kPortChars = 5;

void showPort(HWND page, int id, unsigned short port) {
    char text[16];
    snprintf(text, sizeof text, "%u", unsigned(port));
    showText(page, id, kPortChars, text);
}

// A port field into its setting: a field without a number keeps the value.
void readPort(HWND page, int id, unsigned short* setting) {
    // One char more than the field's five, for the terminator; GetDlgItemTextA cuts longer text to
    // fit.
    char text[kPortChars + 1];
    GetDlgItemTextA(page, id, text, sizeof text);
    parsePortText(text, setting);
}

// Takes a reference to an array of exactly four ids, so a group of another size does not compile.
void enableGroup(HWND page, const int (&ids)[4], bool on) {
    for (int id : ids) EnableWindow(GetDlgItem(page, id), on);
}

// Opens the listener on myPort; when the port cannot be opened the proxy
// stays on the port it has and the user is told why.
void restartListener(HWND page, unsigned short oldPort) {
    // Copied before the call so that the message names the port asked for, whatever the call
    // leaves in myPort.
    unsigned short wanted = myPort;
    char reason[256];
    if (listenOnChangedPort(oldPort, reason, sizeof reason)) return;
    char message[512];
    snprintf(message, sizeof message,
             "Hushnet could not listen on port %u: %s.\n\nIt goes on listening on port %u.",
             unsigned(wanted), reason[0] ? reason : "unknown error", unsigned(oldPort));
    MessageBoxA(page, message, "Hushnet error", MB_OK | MB_ICONEXCLAMATION);
}
}  // namespace

GeneralDialogPage::GeneralDialogPage()
    : DialogPage(IDD_GENERAL, IDI_GENERAL, kTopics, sizeof kTopics / sizeof kTopics[0], "general",
                 "general.html") {}

void GeneralDialogPage::load() { loadGeneralSettings(); }
void GeneralDialogPage::save() { saveGeneralSettings(); }

int GeneralDialogPage::init(HWND page, HWND, LPARAM) {
    generalWnd = page;
    CheckDlgButton(page, IDC_ENABLED, checkState(enabled));
    CheckDlgButton(page, IDC_START_ENABLED, checkState(startEnabled));
    CheckDlgButton(page, IDC_USE_PROXY, checkState(useprox));
    showText(page, IDC_PROXY_HOST, kTextSetting - 1, proxname);
    showPort(page, IDC_PROXY_PORT, proxport);
    CheckDlgButton(page, IDC_USE_TUNNEL, checkState(usetun));
    showText(page, IDC_TUNNEL_HOST, kTextSetting - 1, tunname);
    showPort(page, IDC_TUNNEL_PORT, tunport);
    showPort(page, IDC_PORT, myPort);
    CheckDlgButton(page, IDC_SYSTEM_PROXY, checkState(settingValues.systemProxy));
    // Comes last, because it greys the host and port fields by the check boxes set above.
    enable(page);
    return 1;
}

void GeneralDialogPage::enable(HWND page) {
    enableGroup(page, kProxyGroup, checked(page, IDC_USE_PROXY));
    enableGroup(page, kTunnelGroup, checked(page, IDC_USE_TUNNEL));
}

int GeneralDialogPage::apply(HWND page, int, NMHDR*) {
    enabled = checked(page, IDC_ENABLED);
    startEnabled = checked(page, IDC_START_ENABLED);
    useprox = checked(page, IDC_USE_PROXY);
    // Host and port are read even when their box is unchecked, so greyed values are kept for later
    // use.
    readTextSetting(page, IDC_PROXY_HOST, proxname);
    readPort(page, IDC_PROXY_PORT, &proxport);
    usetun = checked(page, IDC_USE_TUNNEL);
    readTextSetting(page, IDC_TUNNEL_HOST, tunname);
    readPort(page, IDC_TUNNEL_PORT, &tunport);
    // readPort overwrites myPort, so the old value is kept for the comparison and the fallback.
    // With 8080 in force and 9090 typed, oldPort is 8080 and myPort 9090, and the listener
    // restarts; an empty field leaves both at 8080 and nothing is reopened.
    unsigned short oldPort = myPort;
    readPort(page, IDC_PORT, &myPort);
    if (myPort != oldPort) restartListener(page, oldPort);
    settingValues.systemProxy = checked(page, IDC_SYSTEM_PROXY);
    // Follows the restart, so that the myPort published and saved is the one the restart left.
    publishSettings();
    ConnectCount::show();
    save();
    // On, off, or the new port's address.
    followSystemProxy(settingValues.systemProxy != 0, listeningPort());
    return 0;
}

void GeneralDialogPage::exit() { generalWnd = nullptr; }
