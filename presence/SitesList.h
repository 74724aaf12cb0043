#pragma once
// The friends list file (SitesList.txt): one presence-file URL per line, 8-bit text.

#include <string>
#include <string_view>
#include <vector>

namespace SitesList {

// The file's name, in the data folder.
inline constexpr const char *FileName = "SitesList.txt";

// The lines of the file's bytes. A UTF-8 byte-order mark at the start is skipped (and so never
// written back). A line ends at LF or CR LF; a CR not followed by LF is dropped; Ctrl-Z (code 26)
// at the start of a line ends the file, inside a line it is kept; an empty line is a line of its
// own; a last line without a line end counts too.
std::vector<std::string> parse(std::string_view file);

// A site as a save and a later read give it back: a line of the file can hold neither CR nor LF,
// so both are left out. A site that was read from the file holds neither and stays as it is.
std::string storable(std::string_view site);

// The file's bytes for these lines: each line as `storable` gives it, followed by CR LF; no lines
// give no bytes. A line that begins with Ctrl-Z gets a CR in front, which reading drops, so that
// its Ctrl-Z stays inside the line instead of ending the file, and so does a first line that
// begins with a byte-order mark, so that the mark stays in the line: whatever parse() gives,
// format() writes so that parse() gives it again.
std::string format(const std::vector<std::string> &lines);

// Reads the file. Throws FileError (File not found: "<path>") when it cannot be opened; when
// reading breaks off part-way, `lines` keeps what was read before the FileError is thrown.
void read(const std::string &path, std::vector<std::string> &lines);

// Replaces the file by one holding `lines` (SafeFile::replace: a failure at any point leaves the
// old file as it was). Throws FileError when it cannot.
void write(const std::string &path, const std::vector<std::string> &lines);

} // namespace SitesList
