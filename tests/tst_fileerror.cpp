// The one form of a file error: the program's words for the failure, then the file's full name.

#include "platform/FileError.h"

#include <QDir>
#include <QTest>

#include <cerrno>
#include <cstring>

// Builds a file error from an errno value and a path, then checks its text and the two fields it
// carries. Several codes share one wording, as EACCES and EROFS do, and a code without words of
// its own falls back to strerror.
class TestFileError : public QObject
{
    Q_OBJECT

private slots:
    void message_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // A bare name is completed with the working folder, so the expected text has to be put
        // together at run time.
        const QString here = QDir::currentPath();
        QTest::newRow("not found") << ENOENT << "/home/bob/SitesList.txt"
                                   << "File not found: \"/home/bob/SitesList.txt\"";
        QTest::newRow("not a folder") << ENOTDIR << "/a/b" << "Path not found: \"/a/b\"";
        QTest::newRow("denied") << EACCES << "/etc/x" << "File access denied: \"/etc/x\"";
        QTest::newRow("read-only file system") << EROFS << "/r/x" << "File access denied: \"/r/x\"";
        QTest::newRow("disk full") << ENOSPC << "/d/ZoziRuva.txt" << "Disk full: \"/d/ZoziRuva.txt\"";
        QTest::newRow("a bare name, in the working folder")
            << ENOSPC << "SitesList.txt" << QStringLiteral("Disk full: \"%1/SitesList.txt\"").arg(here);
        QTest::newRow("no name") << ENOENT << "" << "File not found: \"\"";
        QTest::newRow("the system's words for the rest")
            << EIO << "/x" << QStringLiteral("%1: \"/x\"").arg(QString::fromLocal8Bit(std::strerror(EIO)));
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
