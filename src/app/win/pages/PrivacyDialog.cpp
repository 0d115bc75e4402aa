/*
 * Edits which browser-identifying headers are anonymized and which Via choice applies. init copies
 * the settings to the controls and apply copies them back, publishes and saves them. In between,
 * command keeps one three-state summary box and four header boxes in step, in both directions; the
 * summary is derived from the four and is not stored.
 */
#include "app/win/pages/PrivacyDialog.h"

#include "app/win/Resource.h"
#include "app/win/pages/Controls.h"
#include "settings/Settings.h"
#include "settings/SettingsSnapshot.h"

namespace {
const DialogPage::HelpTopics kTopics[] = {
    {IDC_HIDE_BROWSER, "auto.hidebrowser"},    {IDC_ANON_USER_AGENT, "auto.hidebrowser"},
    {IDC_ANON_UA, "auto.hidebrowser"},         {IDC_ANON_REFERER, "auto.hidebrowser"},
    {IDC_ANON_FROM, "auto.hidebrowser"},       {IDC_VIA_GENUINE, "auto.viainformation"},
    {IDC_VIA_OVERRIDE, "auto.viainformation"}, {IDC_VIA_NONE, "auto.viainformation"},
    {IDC_VIA_TEXT, "auto.viainformation"},
};

// The four header boxes that "Hide browser information:" sums up.
const int kHeaderBoxes[] = {IDC_ANON_USER_AGENT, IDC_ANON_UA, IDC_ANON_REFERER, IDC_ANON_FROM};

// None on: unchecked; all four on: checked; any other mix: indeterminate.
UINT summaryState(HWND page) {
    // Two boxes on give 2, neither 0 nor 4, and so the indeterminate state. The 4 below is the
    // number of entries in kHeaderBoxes and has to change with it.
    int on = 0;
    for (int id : kHeaderBoxes) on += checked(page, id);
    if (on == 0) return BST_UNCHECKED;
    if (on == 4) return BST_CHECKED;
    return BST_INDETERMINATE;
}
}  // namespace

PrivacyDialogPage::PrivacyDialogPage()
    : DialogPage(IDD_PRIVACY, IDI_PRIVACY, kTopics, sizeof kTopics / sizeof kTopics[0], "privacy",
                 "privacy.html") {}

void PrivacyDialogPage::load() { loadPrivacySettings(); }
void PrivacyDialogPage::save() { savePrivacySettings(); }

int PrivacyDialogPage::init(HWND page, HWND, LPARAM) {
    CheckDlgButton(page, IDC_ANON_USER_AGENT, checkState(anonUserAgent));
    CheckDlgButton(page, IDC_ANON_UA, checkState(anonUA));
    CheckDlgButton(page, IDC_ANON_REFERER, checkState(anonReferer));
    CheckDlgButton(page, IDC_ANON_FROM, checkState(anonFrom));
    // Has to follow the four calls above, because the summary is computed from the boxes as they
    // stand.
    command(page, IDC_ANON_USER_AGENT, nullptr, 0);  // the summary box, as after a click
    // A stored value that names no choice leaves all three off.
    CheckDlgButton(page, IDC_VIA_GENUINE, checkState(viaType == genuine));
    // The word override is an ordinary name here; C++ gives it a special meaning only in a member
    // function's declaration.
    CheckDlgButton(page, IDC_VIA_OVERRIDE, checkState(viaType == override));
    CheckDlgButton(page, IDC_VIA_NONE, checkState(viaType == noVia));
    showText(page, IDC_VIA_TEXT, kTextSetting - 1, viaText);
    enable(page);
    return 1;
}

void PrivacyDialogPage::enable(HWND page) {
    EnableWindow(GetDlgItem(page, IDC_VIA_TEXT), checked(page, IDC_VIA_OVERRIDE));
}

void PrivacyDialogPage::command(HWND page, int id, HWND control, unsigned notification) {
    if (id == IDC_HIDE_BROWSER) {
        // Checked turns everything off; unchecked or a mix turns it all on.
        UINT state = checked(page, IDC_HIDE_BROWSER) ? BST_UNCHECKED : BST_CHECKED;
        CheckDlgButton(page, IDC_HIDE_BROWSER, state);
        // CheckDlgButton sends no click notification, so setting these boxes does not lead back
        // into this method.
        for (int box : kHeaderBoxes) CheckDlgButton(page, box, state);
    } else if (id == IDC_ANON_USER_AGENT || id == IDC_ANON_UA || id == IDC_ANON_REFERER ||
               id == IDC_ANON_FROM) {
        CheckDlgButton(page, IDC_HIDE_BROWSER, summaryState(page));
    }
    // The base class gets every command, including those handled above, and sees the boxes already
    // updated.
    DialogPage::command(page, id, control, notification);
}

// With none of the three Via choices selected, as init leaves them for an unknown stored value,
// the last branch applies and the setting becomes genuine.
int PrivacyDialogPage::apply(HWND page, int, NMHDR*) {
    if (checked(page, IDC_VIA_OVERRIDE))
        viaType = override;
    else if (checked(page, IDC_VIA_NONE))
        viaType = noVia;
    else
        viaType = genuine;
    // Read even when the field is disabled, so the text survives while another choice is in force.
    readTextSetting(page, IDC_VIA_TEXT, viaText);
    anonUserAgent = checked(page, IDC_ANON_USER_AGENT);
    anonUA = checked(page, IDC_ANON_UA);
    anonReferer = checked(page, IDC_ANON_REFERER);
    anonFrom = checked(page, IDC_ANON_FROM);
    // Comes after all the assignments, so that one Apply is published as a whole.
    publishSettings();
    save();
    return 0;
}
