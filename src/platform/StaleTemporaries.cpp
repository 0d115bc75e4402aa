#include "platform/StaleTemporaries.h"

#include <filesystem>
#include <string>

namespace plat {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `tail` is what follows "<file>." in a name beside the file.
bool isStale(const std::string& tail, TemporaryNaming naming) {
    const std::string suffix = ".tmp";
    if (tail.size() <= suffix.size() || tail.compare(tail.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string middle = tail.substr(0, tail.size() - suffix.size());
    if (naming == TemporaryNaming::underLock) {
        if (middle.size() != 6) return false;
        for (char c : middle)
            if (!isAlnum(c)) return false;
        return true;
    }
    if (middle.empty() || middle.size() > 10) return false;
    unsigned long long pid = 0;
    for (char c : middle) {
        if (!isDigit(c)) return false;
        pid = pid * 10 + unsigned(c - '0');
    }
    // Our own name is this process's to reuse (the save that follows does).
    if (pid == 0 || pid > 0xFFFFFFFFull || pid == currentProcessId()) return false;
    return !processRunning((unsigned long)pid);
}

}  // namespace

void removeStaleTemporaries(const char* target, TemporaryNaming naming) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(target);
    fs::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = file.filename().string() + ".";
    if (prefix.size() < 2) return;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!isStale(name.substr(prefix.size()), naming)) continue;
        // Only plain files: a link or folder of that name is not ours.
        std::error_code typeError;
        if (!fs::is_regular_file(it->symlink_status(typeError)) || typeError) continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
    }
}

}  // namespace plat
