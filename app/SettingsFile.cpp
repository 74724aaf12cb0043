#include "app/SettingsFile.h"

#include "platform/FileError.h"
#include "platform/ProgramFiles.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace SettingsFile {

namespace {
const QString FileName = QStringLiteral("settings.ini");
}

QString besideProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(FileName);
}

// Empty when the platform names no configuration directory; choose() then stays with its primary
// path.
QString userFallback()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("dorvane/") + FileName);
}

// Climbs to the nearest existing ancestor: for /opt/a/b/settings.ini with only /opt present it
// looks at /opt/a/b, /opt/a and then /opt. Nothing is created.
bool directoryWritable(const QString &filePath)
{
    QFileInfo dir(QFileInfo(filePath).absolutePath());
    while (!dir.exists()) {
        const QString parent = dir.absolutePath();
        // A root is its own parent; without this check a missing root, such as an absent drive,
        // would loop forever.
        if (parent == dir.absoluteFilePath())
            return false;
        dir = QFileInfo(parent);
    }
    return dir.isDir() && dir.isWritable();
}

bool installed(const QString &programFolder)
{
    return ProgramFiles::othersFolder(programFolder)
        || !directoryWritable(QDir(programFolder).filePath(FileName));
}

Location locate(const QString &programFolder)
{
    const QString beside = QDir(programFolder).filePath(FileName);
    if (!installed(programFolder))
        return {beside, beside};
    // Qt names the user's configuration folder even without a home (the root folder's .config);
    // without one at all the program could keep its settings nowhere else.
    const QString own = userFallback();
    return own.isEmpty() ? Location{beside, beside} : Location{own, own};
}

// A missing file is no failure: `exists` stays false and `failure` empty. For a file that cannot
// be read, `exists` is true, `failure` has the reason and `ini` stays as constructed.
Loaded load(const QString &path)
{
    Loaded loaded;
    QFileInfo info(path);
    if (!info.exists())
        return loaded;
    loaded.exists = true;
    loaded.readOnly = !(info.permissions() & QFileDevice::WriteOwner);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.failure = file.errorString();
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got even after an error, so the error is checked before parsing;
    // half a file must not pass for the whole settings.
    if (file.error() != QFileDevice::NoError) {
        loaded.failure = file.errorString();
        return loaded;
    }
    loaded.ini = IniFile::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return loaded;
}

std::optional<QString> save(const QString &path, const std::string &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("its folder could not be created");
    try {
        SafeFile::replace(path, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    } catch (const FileError &e) {
        // The caller names the file.
        return QString::fromLocal8Bit(FileError::describe(e.code));
    }
    return std::nullopt;
}

} // namespace SettingsFile
