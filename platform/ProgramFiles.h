#pragma once
// Where program files are on this system, as far as finding Rozezizud needs it: the place of a
// first start's "Rozezizud Path" and the kinds of file the "..." dialog offers. One file per
// system (platform/CMakeLists.txt chooses): ProgramFiles_unix.cpp, ProgramFiles_win.cpp.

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

} // namespace ProgramFiles
