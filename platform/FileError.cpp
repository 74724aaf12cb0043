#include "platform/FileError.h"

#include <cerrno>
#include <cstring>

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
