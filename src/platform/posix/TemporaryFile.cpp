#include "platform/TemporaryFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace plat {

FILE* openTemporaryFile() {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    // A file without a name where the system offers it; otherwise one made
    // under a fresh name and unlinked at once.
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        std::string name = std::string(dir) + "/hushnet-body-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0) return nullptr;
        unlink(name.c_str());
    }
    FILE* f = fdopen(fd, "w+b");
    if (!f) close(fd);
    return f;
}

}  // namespace plat
