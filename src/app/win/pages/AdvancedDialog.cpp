#include "app/win/pages/AdvancedDialog.h"

#include "app/win/Resource.h"
#include "app/win/pages/Controls.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {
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

int AdvancedDialogPage::init(HWND page, HWND, LPARAM) {
    CheckDlgButton(page, IDC_GOPHER_IMAGES, checkState(gopherImages));
    CheckDlgButton(page, IDC_USE_LOCAL, checkState(useLocal));
    // The limit leaves one byte of the kTextSetting buffer for the terminating NUL.
    showText(page, IDC_LOCAL_PATH, kTextSetting - 1, localPath);
    CheckDlgButton(page, IDC_NOCACHE, checkState(nocache));
    enable(page);
    return 1;
}

void AdvancedDialogPage::enable(HWND page) {
    EnableWindow(GetDlgItem(page, IDC_LOCAL_PATH), checked(page, IDC_USE_LOCAL));
}

int AdvancedDialogPage::apply(HWND page, int, NMHDR*) {
    gopherImages = checked(page, IDC_GOPHER_IMAGES);
    useLocal = checked(page, IDC_USE_LOCAL);
    readTextSetting(page, IDC_LOCAL_PATH, localPath);
    nocache = checked(page, IDC_NOCACHE);
    // Publishing comes after all four variables are set, so a half-applied page is not published.
    publishSettings();
    save();
    return 0;
}
