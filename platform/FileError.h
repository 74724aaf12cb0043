#pragma once
// A file operation that failed: the words the user sees for it, followed by the file's name.

#include <stdexcept>
#include <string>

class FileError : public std::runtime_error
{
public:
    // `path`: the file's 8-bit name as it was opened.
    FileError(int errnoValue, const std::string &path)
        : std::runtime_error(message(errnoValue, path)), code(errnoValue), path(path)
    {
    }
    // The common failures in the program's own words; anything else in the system's.
    static std::string describe(int errnoValue);
    // The one form of every file error: the words, a colon, and the file's full name in double
    // quotes, e.g. File not found: "/home/bob/SitesList.txt".
    static std::string message(int errnoValue, const std::string &path);
    const int code;
    const std::string path;
};
