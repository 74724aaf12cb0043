// The one form of a file error: the program's words for the failure, then the file's full name.

#include "platform/FileError.h"

#include <QDir>
#include <QTest>

#include <cerrno>
#include <cstring>

namespace {

// A full name as the system shows it: on Windows on the current drive, with backslashes.
QString full(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(path));
#else
    return path;
#endif
}

} // namespace

class TestFileError : public QObject
{
    Q_OBJECT

private slots:
    void message_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QString here = QDir::currentPath();
        const auto named = [](const char *words, const QString &path) {
            return QStringLiteral("%1: \"%2\"").arg(QLatin1String(words), full(path));
        };
        QTest::newRow("not found") << ENOENT << "/home/bob/SitesList.txt"
                                   << named("File not found", "/home/bob/SitesList.txt");
        QTest::newRow("not a folder") << ENOTDIR << "/a/b" << named("Path not found", "/a/b");
        QTest::newRow("denied") << EACCES << "/etc/x" << named("File access denied", "/etc/x");
        QTest::newRow("read-only file system") << EROFS << "/r/x" << named("File access denied", "/r/x");
        QTest::newRow("disk full") << ENOSPC << "/d/ZoziRuva.txt" << named("Disk full", "/d/ZoziRuva.txt");
        QTest::newRow("a bare name, in the working folder")
            << ENOSPC << "SitesList.txt" << named("Disk full", here + QStringLiteral("/SitesList.txt"));
        QTest::newRow("no name") << ENOENT << "" << "File not found: \"\"";
        QTest::newRow("the system's words for the rest")
            << EIO << "/x" << QStringLiteral("%1: \"%2\"").arg(QString::fromLocal8Bit(std::strerror(EIO)), full("/x"));
    }

    void message()
    {
        QFETCH(int, code);
        QFETCH(QString, path);
        QFETCH(QString, message);
        const FileError error(code, QFile::encodeName(path).toStdString());
        QCOMPARE(QString::fromLocal8Bit(error.what()), message);
        QCOMPARE(error.code, code);
        // The path field keeps the name as it was given: for "SitesList.txt" only the message
        // carries the folder.
        QCOMPARE(QString::fromLocal8Bit(error.path.c_str()), path);
    }
};

QTEST_APPLESS_MAIN(TestFileError)
#include "tst_fileerror.moc"
