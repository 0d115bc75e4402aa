/*
 * Ties the general settings to their property page and keeps the page's window in generalWnd,
 * which init() sets and exit() clears.
 */
#include "settings/win/GeneralDialog.h"

#include "app/win/Resource.h"
#include "settings/Settings.h"

// Null before init() and after exit(), so test it before use.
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
};
}  // namespace

GeneralDialogPage::GeneralDialogPage()
    : DialogPage(IDD_GENERAL, IDI_GENERAL, kTopics, sizeof kTopics / sizeof kTopics[0], "general",
                 "general.html") {}

void GeneralDialogPage::load() { loadGeneralSettings(); }
void GeneralDialogPage::save() { saveGeneralSettings(); }

int GeneralDialogPage::init(HWND page, HWND, LPARAM) {
    generalWnd = page;
    enable(page);
    return 1;
}

// Without this, generalWnd would go on naming the window of a page that has been left.
void GeneralDialogPage::exit() { generalWnd = nullptr; }
