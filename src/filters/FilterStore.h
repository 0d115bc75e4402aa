// Where the rules in force persist: the filter file named by `filterFile`,
// or, when that is empty, the registry's `filters` subkey.
#pragma once

// Builds activeFilters and sets filterFile (start-up).
void loadFilterStore();
// Writes activeFilters and filterFile back. False when the rules could not
// be written (the caller shows the failure).
bool saveFilterStore();
