#pragma once
// A file operation that failed, with the words the user sees for it.

#include <stdexcept>
#include <string>

class FileError : public std::runtime_error
{
public:
    explicit FileError(int errnoValue) : std::runtime_error(describe(errnoValue)), code(errnoValue) {}
    // The common failures in the program's own words; anything else in the system's.
    static std::string describe(int errnoValue);
    const int code;
};
