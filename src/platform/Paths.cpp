/*
 * Resolves a user file's name against userFilesFolder(), adding a separator only where the folder
 * lacks one: "C:\" gets none.
 */
#include "platform/Paths.h"

namespace plat {

std::string userFilePath(const char* programPath, const char* name) {
    if (!name[0] || isAbsolutePath(name)) return name;
    std::string folder = userFilesFolder(programPath);
    if (folder.empty()) return name;
    char last = folder.back();
    if (last != '\\' && last != '/' && last != ':') folder += kPathSeparator;
    return folder + name;
}

}  // namespace plat
