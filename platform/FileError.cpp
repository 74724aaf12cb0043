#include "platform/FileError.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

std::string FileError::describe(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT: return "File not found";
    case ENOTDIR: return "Path not found";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return "File access denied";
    case ENOSPC: return "Disk full";
    default: return std::strerror(errnoValue);
    }
}

std::string FileError::message(int errnoValue, const std::string &path)
{
    std::string shown = path;
    if (!path.empty()) {
        // A bare name is shown with the folder it was looked for in, every name with the system's
        // own separators.
        std::error_code failed;
        auto full = std::filesystem::absolute(std::filesystem::path(path), failed);
        if (!failed)
            shown = full.make_preferred().string();
    }
    return describe(errnoValue) + ": \"" + shown + "\"";
}
