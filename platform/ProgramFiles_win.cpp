#include "platform/ProgramFiles.h"

#include <QDir>
#include <QFileInfo>

#include <shlobj.h>
#include <windows.h>

namespace ProgramFiles {

namespace {

// A folder Windows knows by its CSIDL, with "/" between its names; empty when there is none.
QString knownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return {};
    return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path)));
}

} // namespace

QString defaultRozezizudPath()
{
    return QStringLiteral("C:\\Program Files\\Rozezizud\\rozezizud164.exe");
}

QStringList rozezizudFilters()
{
    return {QStringLiteral("*.exe (*.exe)")};
}

bool othersFolder(const QString &programFolder)
{
    const QString real = QFileInfo(programFolder).canonicalFilePath();
    if (real.isEmpty())
        return false;
    // An administrator's installation: C:\Program Files, C:\Program Files (x86), or Windows' own
    // folder, whatever their names on this computer. A file's owner is not asked: a folder of
    // one's own under %LOCALAPPDATA%\Programs (the per-user installer's) or anywhere else keeps
    // the program's files beside it.
    for (const int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_WINDOWS}) {
        const QString top = knownFolder(csidl);
        if (top.isEmpty())
            continue;
        if (real.compare(top, Qt::CaseInsensitive) == 0
            || real.startsWith(top + QLatin1Char('/'), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace ProgramFiles
