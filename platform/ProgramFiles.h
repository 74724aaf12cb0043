#pragma once
// Where program files are on this system: the place of a first start's "Rozezizud Path", the kinds
// of file the "..." dialog offers, and whether this program's own folder is one of the system's or
// another user's. One file per system (platform/CMakeLists.txt chooses): ProgramFiles_unix.cpp,
// ProgramFiles_win.cpp.

#include <QString>
#include <QStringList>

namespace ProgramFiles {

// The "Rozezizud Path" of a first start. On Windows the program's usual place,
// C:\Program Files\Rozezizud\rozezizud164.exe; elsewhere the program "rozezizud" found on PATH
// (a name that carries neither the Windows build's version nor its extension), its full path, or
// empty when there is none.
QString defaultRozezizudPath();

// The open dialog's filters for choosing Rozezizud ("description (patterns)"): on Windows the one
// filter "*.exe (*.exe)"; elsewhere any name first, since programs carry no extension there, and
// "*.exe (*.exe)" after it.
QStringList rozezizudFilters();

// Whether `programFolder`, the folder of a program file, belongs to the system or to another user
// rather than to the user who runs the program: it is, or lies below, one of the system's folders
// for installed programs (/usr, /bin, /sbin, /lib..., /opt, /snap; on Windows the Program Files
// folders and Windows' own folder), or, where files have owners (not on Windows), another user
// owns it. A program there keeps its files in the user's own folders (app/SettingsFile.h), even
// when it could write its own folder (root's, an administrator's). Whether the user can write the
// folder is not asked here. A folder that does not exist is no one else's.
bool othersFolder(const QString &programFolder);

} // namespace ProgramFiles
