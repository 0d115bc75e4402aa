/*
 * Ties the privacy settings to their property page: the base class gets the dialog, icon and help
 * topics, and loading and saving go straight to the settings functions.
 */
#include "settings/win/PrivacyDialog.h"

#include "app/win/Resource.h"
#include "settings/Settings.h"

namespace {
// Nine controls share two topics, one for the removed headers and one for Via:.
const DialogPage::HelpTopics kTopics[] = {
    {IDC_HIDE_BROWSER, "auto.hidebrowser"},    {IDC_ANON_USER_AGENT, "auto.hidebrowser"},
    {IDC_ANON_UA, "auto.hidebrowser"},         {IDC_ANON_REFERER, "auto.hidebrowser"},
    {IDC_ANON_FROM, "auto.hidebrowser"},       {IDC_VIA_GENUINE, "auto.viainformation"},
    {IDC_VIA_OVERRIDE, "auto.viainformation"}, {IDC_VIA_NONE, "auto.viainformation"},
    {IDC_VIA_TEXT, "auto.viainformation"},
};
}  // namespace

PrivacyDialogPage::PrivacyDialogPage()
    : DialogPage(IDD_PRIVACY, IDI_PRIVACY, kTopics, sizeof kTopics / sizeof kTopics[0], "privacy",
                 "privacy.html") {}

void PrivacyDialogPage::load() { loadPrivacySettings(); }
void PrivacyDialogPage::save() { savePrivacySettings(); }
