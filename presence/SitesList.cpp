#include "presence/SitesList.h"

#include "platform/ByteOrderMark.h"
#include "platform/FileError.h"
#include "platform/SafeFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace SitesList {

namespace {
constexpr char CtrlZ = 26;
}

std::vector<std::string> parse(std::string_view file)
{
    const std::string_view bytes = ByteOrderMark::skipped(file);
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

std::string storable(std::string_view site)
{
    std::string kept;
    kept.reserve(site.size());
    for (const char c : site) {
        if (c != '\r' && c != '\n')
            kept.push_back(c);
    }
    return kept;
}

std::string format(const std::vector<std::string> &lines)
{
    std::string bytes;
    for (const auto &line : lines) {
        const std::string kept = storable(line);
        // The first line's own mark (a file that began with two) is not the file's.
        if ((!kept.empty() && kept.front() == CtrlZ) || (bytes.empty() && kept.starts_with(ByteOrderMark::Bytes)))
            bytes += '\r';
        bytes += kept;
        bytes += "\r\n";
    }
    return bytes;
}

void read(const std::string &path, std::vector<std::string> &lines)
{
    errno = 0;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw FileError(errno ? errno : ENOENT, path);
    std::string bytes;
    char buffer[65536];
    int readErrno = 0;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.append(buffer, n);
        // A short count means the end or an error; only ferror() tells which.
        if (n < sizeof buffer) {
            if (std::ferror(file))
                readErrno = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(file);
    // Lines are added to what the caller passed in, and before the throw, so a broken read still
    // delivers its part.
    for (auto &line : parse(bytes))
        lines.push_back(std::move(line));
    if (readErrno)
        throw FileError(readErrno, path);
}

void write(const std::string &path, const std::vector<std::string> &lines)
{
    const std::string bytes = format(lines);
    SafeFile::replace(QFile::decodeName(QByteArray::fromStdString(path)),
                      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace SitesList
