// The settings a connection works with, published whole. settingValues
// holds the working values that start-up loading and the pages change on
// their own thread; publishSettings() copies them into a new snapshot and
// swaps it in with one atomic store. A worker
// takes one snapshot when its connection starts and reads only that, so a
// change applies exactly to the connections that start after it is
// published, and no worker ever sees a text half rewritten.
#pragma once

#include <cstdint>
#include <memory>

#include "settings/Settings.h"

// One copy of every working value, taken whole.
struct SettingsSnapshot : SettingValues {};

// Publishes the working values as they are now. Call it from the thread
// that changes them, after a change is complete (start-up loading, a
// page's apply, Enable or Disable, a reload).
void publishSettings();

// The snapshot published last; never null (before the first publication
// it holds the built-in values). Any thread; the holder keeps it alive.
std::shared_ptr<const SettingsSnapshot> currentSettings();

// The two settings the status text and the history show, from the
// publication made last, as one pair. Cheaper than a snapshot (no shared
// count, no lock): the status is recomposed twice for every connection.
struct ShownSettings {
    int enabled;
    uint32_t contextMode;
};
ShownSettings shownSettings();
