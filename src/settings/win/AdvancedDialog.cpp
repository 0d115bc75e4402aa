/*
 * Ties the advanced settings to their property page: the base class gets the dialog, icon and help
 * topics, and loading and saving go straight to the settings functions.
 */
#include "settings/win/AdvancedDialog.h"

#include "app/win/Resource.h"
#include "settings/Settings.h"

namespace {
// The local copy switch and its path share one topic.
const DialogPage::HelpTopics kTopics[] = {
    {IDC_GOPHER_IMAGES, "auto.gopherimages"},
    {IDC_USE_LOCAL, "auto.localcopy"},
    {IDC_LOCAL_PATH, "auto.localcopy"},
    {IDC_NOCACHE, "auto.nocache"},
};
}  // namespace

AdvancedDialogPage::AdvancedDialogPage()
    : DialogPage(IDD_ADVANCED, IDI_ADVANCED, kTopics, sizeof kTopics / sizeof kTopics[0],
                 "advanced", "advanced.html") {}

void AdvancedDialogPage::load() { loadAdvancedSettings(); }
void AdvancedDialogPage::save() { saveAdvancedSettings(); }
