/*
 * Ties the dialog page for filter rules to the filter store: loading the page reads the stored
 * rules and saving it writes them back.
 */
#include "filters/win/FiltersDialog.h"

#include "app/win/Resource.h"
#include "filters/FilterStore.h"

namespace {
// Controls that belong together share one topic, so a label and its field give the same help.
const DialogPage::HelpTopics kTopics[] = {
    {IDC_FILTER_LIST, "auto.filterslist"},
    {IDC_FILTER_NEW, "auto.new"},
    {IDC_FILTER_DELETE, "auto.delete"},
    {IDC_FILTER_COPY, "auto.copy"},
    {IDC_FILTER_SAVE, "auto.save"},
    {IDC_FILTER_MERGE, "auto.merge"},
    {IDC_HOST_LABEL, "auto.host"},
    {IDC_HOST, "auto.host"},
    {IDC_PATH_LABEL, "auto.path"},
    {IDC_EXACT, "auto.exact"},
    {IDC_EXACT_PREFIX, "auto.exact"},
    {IDC_PATH_EXACT, "auto.exact"},
    {IDC_PARTIAL, "auto.partial"},
    {IDC_PARTIAL_PREFIX, "auto.partial"},
    {IDC_PATH_START, "auto.partial"},
    {IDC_ELLIPSIS, "auto.partial"},
    {IDC_PATH_END, "auto.partial"},
};
}  // namespace

// The row count is worked out from the array, so kTopics can gain rows without a change here.
FiltersDialogPage::FiltersDialogPage()
    : DialogPage(IDD_FILTERS, IDI_FILTERS, kTopics, sizeof kTopics / sizeof kTopics[0], "filters",
                 "filters.html") {}

void FiltersDialogPage::load() { loadFilterStore(); }
void FiltersDialogPage::save() { saveFilterStore(); }
