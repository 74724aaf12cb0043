#pragma once
// Where settings.ini lives, and reading and writing it whole.

#include "app/IniFile.h"

#include <QString>

#include <optional>

namespace SettingsFile {

// settings.ini beside the program file.
QString besideProgram();
// settings.ini in the user's configuration directory, folder "dorvane": used where the program's
// own directory cannot be written (a program installed for the whole system).
QString userFallback();

// Whether a file at `filePath` could be created or replaced: its directory can be written, or it
// is missing and its nearest existing parent is a directory that can be written.
bool directoryWritable(const QString &filePath);

struct Location {
    QString readPath;
    QString writePath;
};
// Read and write beside the program while its directory can be written; otherwise write to the
// fallback, and read the fallback once it exists (the file beside the program until then). An
// empty fallback means the primary path is used whatever happens.
Location choose(const QString &primary, const QString &fallback);

struct Loaded {
    IniFile ini;
    bool exists = false;
    // The file's own read-only attribute: no write permission for its owner.
    bool readOnly = false;
    // Why an existing file could not be read; empty when it was read.
    QString failure;
};
Loaded load(const QString &path);

// Writes `bytes` to a new file beside `path` that then replaces it, creating the directory when
// it is missing (SafeFile::replace: on any failure, a full disk included, the old file stays as
// it was). Returns why it failed in the program's words ("Disk full"), without the file's name,
// or nothing.
std::optional<QString> save(const QString &path, const std::string &bytes);

} // namespace SettingsFile
