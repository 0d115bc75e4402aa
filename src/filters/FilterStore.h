// Where the rules in force persist: the filter file named by `filterFile`,
// or, when that is empty, the registry's `filters` subkey (one subkey per
// rule with the values host, exact, pathExact, pathStart, pathEnd).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "filters/Filter.h"

// The longest host and path texts of a rule that the settings store gives
// back as they were saved.
const size_t kMaxStoredHost = 255;
const size_t kMaxStoredPath = 511;

// Builds activeFilters and sets filterFile (start-up). Never fails: what
// cannot be read leaves the list as far as it was built.
void loadFilterStore(IndexWhen when = IndexWhen::now);

// The rules the store that `filterFile` names holds now, in a new list;
// the list in force, filterStoreLoadProblem and the damaged-file mark stay
// as they are (a running program reading the rules again). `problem` gets
// what filterStoreLoadProblem would say of this reading ("" when nothing);
// the list then holds what could be read.
std::unique_ptr<FilterList> readFilterStore(const char** problem);

// Sets filterFile alone from the settings store (its built-in value when
// none is stored), for showing the settings without reading every rule.
void loadFilterFileSetting();

// What went wrong with the filter file at the last load, for the user: ""
// when it read completely or did not exist yet, else the filter file error
// text or that reading stopped at a damaged block. Such a file is copied to
// NAME.bak by the first save.
const char* filterStoreLoadProblem();

// Whether the next save first keeps the filter file as NAME.bak: start-up
// could not read it completely.
bool filterStoreKeepsDamagedFile();

// Writes activeFilters and filterFile back. False when the rules could not
// be written (the caller shows filterStoreError()).
bool saveFilterStore();

// Why the last saveFilterStore failed: a filter file error text or a text
// about the settings store. "" after a save that succeeded.
const char* filterStoreError();

// The full name of the filter file `filterFile` names, "" in registry mode.
// A relative name is taken relative to the program's folder on Windows, and
// to the folder of the settings store on Linux (a build or system folder is
// no place for the user's rules).
std::string filterFilePath();
