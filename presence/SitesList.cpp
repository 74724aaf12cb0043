#include "presence/SitesList.h"

#include "platform/FileError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace SitesList {

std::vector<std::string> parse(std::string_view bytes)
{
    constexpr char CtrlZ = 26;
    std::vector<std::string> lines;
    std::string line;
    bool atLineStart = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (atLineStart && c == CtrlZ)
            return lines;
        atLineStart = false;
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            atLineStart = true;
        } else if (c == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                lines.push_back(std::move(line));
                line.clear();
                atLineStart = true;
                ++i;
            }
            // A CR on its own is dropped.
        } else {
            line.push_back(c);
        }
    }
    if (!atLineStart)
        lines.push_back(std::move(line));
    return lines;
}

std::string format(const std::vector<std::string> &lines)
{
    std::string bytes;
    for (const auto &line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

void read(const std::string &path, std::vector<std::string> &lines)
{
    errno = 0;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw FileError(errno ? errno : ENOENT);
    std::string bytes;
    char buffer[65536];
    int readErrno = 0;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.append(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(file))
                readErrno = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(file);
    for (auto &line : parse(bytes))
        lines.push_back(std::move(line));
    if (readErrno)
        throw FileError(readErrno);
}

namespace {

std::string temporaryNameFor(const std::string &path)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return path + ".new-" + std::to_string(random() % 1000000000ULL) + "-"
        + std::to_string(counter++);
}

int errnoOf(const std::error_code &error)
{
    const int value = error.default_error_condition().value();
    return value ? value : EIO;
}

bool flushToDisk(FILE *file)
{
    if (std::fflush(file) != 0)
        return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(fileno(file)) == 0;
#endif
}

} // namespace

void write(const std::string &path, const std::vector<std::string> &lines)
{
    const std::string bytes = format(lines);

    std::string temporary;
    FILE *file = nullptr;
    for (int attempt = 0; attempt < 20 && !file; ++attempt) {
        temporary = temporaryNameFor(path);
        errno = 0;
        file = std::fopen(temporary.c_str(), "wbx"); // never reuses an existing file
        if (!file && errno != EEXIST)
            break;
    }
    if (!file)
        throw FileError(errno ? errno : EIO);

    auto fail = [&](int error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw FileError(error ? error : EIO);
    };

    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = errno;
    const bool flushed = written && flushToDisk(file);
    if (written && !flushed)
        error = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed)
        fail(error);
    if (!closed)
        fail(errno);

    // The new file keeps the old one's permissions (a list kept private stays private).
    std::error_code ignored;
    const auto old = std::filesystem::status(path, ignored);
    if (std::filesystem::is_regular_file(old))
        std::filesystem::permissions(temporary, old.permissions(), ignored);

    std::error_code renameError;
    std::filesystem::rename(temporary, path, renameError);
    if (renameError)
        fail(errnoOf(renameError));
}

} // namespace SitesList
