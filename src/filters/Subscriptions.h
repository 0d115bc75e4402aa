// The block lists a user subscribes to, and the allowed sites: what is kept
// of them between runs. Each list's facts live in the settings store under
// Software\Larkspire\Hushnet\lists\N (N = 1, 2, ... in the order shown),
// its last good copy in the `lists` folder of the user's files (beside the
// settings store on Linux, beside the program and its filter file on
// Windows). The allowed sites are the subkeys of ...\Hushnet\allowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Subscription {
    std::string name;
    std::string source;     // an http:// or https:// address, or a file's path
    std::string copyFile;   // the copy's file name in listsFolder()
    int64_t lastUpdated = 0;  // when the copy was last found current (Unix time); 0: never
    int64_t nextUpdate = 0;   // when it is to be looked at again; 0: at once
    std::string etag;         // the validators the server gave the copy
    std::string lastModified;
    std::string lastError;    // why the last update failed; "" when it did not
    unsigned rules = 0;       // the copy's rule count
};

// The full path of the `lists` folder, and of one list's copy.
std::string listsFolder();
std::string copyPath(const Subscription& list);

// The lists in the settings store (none when there is no store).
std::vector<Subscription> loadSubscriptions();
// Replaces the stored lists whole; false when the store could not be written.
// A change holds plat::StoreLock from loading what it changes to this save
// (the saves take it too, which is the same lock again then), and opens no
// batch of the store before it.
bool saveSubscriptions(const std::vector<Subscription>& lists);

std::vector<std::string> loadAllowedSites();
bool saveAllowedSites(const std::vector<std::string>& sites);

// The usual address of a list known by a short name ("easylist",
// "easyprivacy", "peter-lowe"); nullptr for any other word.
const char* knownListAddress(const char* shortName);
// The short names, for messages and the setup.
extern const char* const kKnownListNames[3];

// True for a source fetched over the network.
bool isAddressSource(const std::string& source);

// The name a list gets when none is given: the short name, or the last
// part of its address or path without the extension.
std::string defaultListName(const std::string& source);
// A file name for a new copy that no list in `lists` uses.
std::string newCopyFile(const std::string& name, const std::vector<Subscription>& lists);

// A host name to allow, as stored: lower case, without "*." or a leading or
// trailing dot; "" when `text` is no host name.
std::string allowedSiteName(const char* text);

// The list with that name (letter case ignored) or number (1-based), or -1.
int findSubscription(const std::vector<Subscription>& lists, const char* nameOrNumber);
