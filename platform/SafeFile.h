#pragma once
// Replacing a whole file safely: the new content is written beside the old file, put on the disk
// and counted there, and only then takes the old file's place in one step (QSaveFile), so a
// failure at any point (a full disk included) leaves the old file whole. The new file keeps the
// old one's permissions.

#include <QByteArray>
#include <QString>

namespace SafeFile {

// Replaces the file at `path` by `bytes`. Throws FileError, in the program's words for the
// common failures ("File access denied", "Disk full", ...) and naming the file, when it cannot.
void replace(const QString &path, const QByteArray &bytes);

} // namespace SafeFile
