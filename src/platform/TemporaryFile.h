// A file for bytes too many to hold in memory for a while (a request body
// read whole before it goes on): in the system's folder for temporary
// files, readable by this user alone, and gone once closed, also when the
// process is killed (it has no name, or the system deletes it on close).
#pragma once

#include <cstdio>

namespace plat {

// Open for reading and writing, at its start; null when none can be made.
FILE* openTemporaryFile();

}  // namespace plat
