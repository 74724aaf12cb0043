#pragma once
// Where settings.ini lives, and reading and writing it whole.

#include "app/IniFile.h"

#include <QString>

#include <optional>

namespace SettingsFile {

// settings.ini beside the program file.
QString besideProgram();
// settings.ini in the user's configuration directory, folder "dorvane"
// ($XDG_CONFIG_HOME/dorvane/settings.ini; on Windows in the user's local application data): the
// settings of an installed program.
QString userFallback();

// Whether a file at `filePath` could be created or replaced: its directory can be written, or it
// is missing and its nearest existing parent is a directory that can be written.
bool directoryWritable(const QString &filePath);

// Whether the program whose file is in `programFolder` is an installed one: the folder belongs to
// the system or to another user (ProgramFiles::othersFolder: /usr/bin, C:\Program Files, root's
// run included), or the user cannot write it. An installed program keeps its settings and its
// data in the user's own folders, and never writes beside its program file; a copy in a folder of
// the user's own that he can write keeps settings.ini beside itself.
bool installed(const QString &programFolder);

struct Location {
    QString readPath;
    QString writePath;
};
// Where the program in `programFolder` reads and writes settings.ini: the user's file
// (userFallback()) for an installed program, the file beside the program otherwise.
Location locate(const QString &programFolder);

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
