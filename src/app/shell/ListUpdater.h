// The subscribed block lists in force, and kept current: both front ends
// put the stored copies in force at start (no network needed), then a
// background thread updates each list when its copy has expired. A command
// or a page may update lists itself; every update stores what came of it
// and puts the whole new set in force in one step, and no request waits.
#pragma once

#include <string>
#include <vector>

#include "filters/ListUpdate.h"
#include "filters/Subscriptions.h"

// Reads the stored lists, their copies and the allowed sites and puts them
// in force, reading again only copies that changed since the last call
// (after any change to the settings store or a page's Apply). Returns one
// line per list whose copy could not be read.
std::vector<std::string> installStoredLists();

struct ListUpdateOutcome {
    Subscription list;  // as stored after the update
    bool ok = false;
    bool changed = false;  // a new copy came
};

// Updates the stored lists at the given positions (all when empty; with
// `onlyDue`, those whose next update has come), stores what came of each
// and puts the new set in force. Blocks for the downloads.
std::vector<ListUpdateOutcome> updateStoredLists(const std::vector<int>& which, bool onlyDue);

// Where downloads go: the upstream proxy when useProxy is on (from the
// settings published last), never this program itself.
UpstreamProxy listDownloadProxy();

// Starts the background thread that updates the lists that are due, about
// once a second looking at the earliest next update. Once per process.
bool startListUpdater();
// Wakes the thread to update every list now (the Windows page's Update
// now does it in the page instead, to show the outcome).
void requestListUpdate();
