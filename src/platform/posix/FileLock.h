// An exclusive lock on a file that may not exist yet, held by the returned
// descriptor until it is closed.
#pragma once

#include <string>

namespace plat {

// Opens (making it, mode 0600) `path` and waits for an exclusive flock on
// it. The descriptor to close to let go, or -1 when the file cannot be
// opened or locked. Opened anew by each holder: a lock descriptor shared
// with a forked child would let both hold the lock at once.
int lockFileExclusive(const std::string& path);

}  // namespace plat
