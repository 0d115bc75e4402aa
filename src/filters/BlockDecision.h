// The block decision for one request: the user's own rules first, then the
// lists in force with their exceptions, and the allowed sites above both.
// The caller asks only while filtering is enabled.
#pragma once

#include "filters/BlockVerdict.h"

BlockVerdict decideBlock(const BlockRequest& request);
