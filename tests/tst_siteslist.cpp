// The friends list file: its line rules, and a save that never leaves a damaged file behind.

#include "TestSupport.h"

#include "platform/FileError.h"
#include "presence/SitesList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

using namespace TestSupport;

using Lines = std::vector<std::string>;
// Qt's test data columns hold their values as meta-types, so the alias is declared as one for
// addColumn<Lines>() and QFETCH(Lines, ...).
Q_DECLARE_METATYPE(Lines)

namespace {

// The length is passed along, so a NUL inside the text does not cut the bytes short.
QByteArray bytesOf(const std::string &text) { return QByteArray(text.data(), qsizetype(text.size())); }

std::string fileName(const QString &path) { return QFile::encodeName(path).toStdString(); }

#ifndef Q_OS_WIN
// Keeps writes to files below `bytes` until it goes out of scope; a write beyond fails with EFBIG
// instead of ending the process. Holds for root as well.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &Old);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
};
#endif

} // namespace

class TestSitesList : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Lines>("lines");
        QTest::newRow("empty file") << QByteArray() << Lines{};
        QTest::newRow("two lines, CR LF") << QByteArray("http://a/x.txt\r\nhttp://b/y.txt\r\n")
                                          << Lines{"http://a/x.txt", "http://b/y.txt"};
        QTest::newRow("LF only") << QByteArray("a\nb\n") << Lines{"a", "b"};
        QTest::newRow("last line without a line end") << QByteArray("a\r\nb") << Lines{"a", "b"};
        QTest::newRow("blank line in the middle") << QByteArray("a\r\n\r\nb\r\n")
                                                  << Lines{"a", "", "b"};
        QTest::newRow("only a line end") << QByteArray("\r\n") << Lines{""};
        QTest::newRow("lone CR dropped") << QByteArray("ab\rc\r\nd\r") << Lines{"abc", "d"};
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << Lines{"a", "b"};
        QTest::newRow("Ctrl-Z at a line start ends the file")
            << QByteArray("a\r\n\x1a" "b\r\nc\r\n") << Lines{"a"};
        QTest::newRow("Ctrl-Z first") << QByteArray("\x1a" "a\r\n") << Lines{};
        QTest::newRow("Ctrl-Z inside a line is kept")
            << QByteArray("a\x1a" "b\r\nc\r\n") << Lines{"a\x1a" "b", "c"};
        QTest::newRow("8-bit bytes and blanks kept") << QByteArray("  http://h\xe9/\xff \r\n")
                                                     << Lines{"  http://h\xe9/\xff "};
        QTest::newRow("NUL kept") << QByteArray("a\0b\r\n", 5) << Lines{std::string("a\0b", 3)};
        const QByteArray longLine(200000, 'u');
        QTest::newRow("no length limit") << longLine + "\r\n" << Lines{longLine.toStdString()};
        QTest::newRow("a byte-order mark is not part of the first line")
            << QByteArray("\xEF\xBB\xBFhttp://a/x.txt\r\nhttp://b/y.txt\r\n") << Lines{"http://a/x.txt", "http://b/y.txt"};
        QTest::newRow("a mark alone") << QByteArray("\xEF\xBB\xBF") << Lines{};
        QTest::newRow("a mark, then Ctrl-Z") << QByteArray("\xEF\xBB\xBF\x1a" "a\r\n") << Lines{};
        QTest::newRow("a mark on a later line is kept") << QByteArray("a\r\n\xEF\xBB\xBF" "b\r\n")
                                                        << Lines{"a", "\xEF\xBB\xBF" "b"};
        QTest::newRow("a second mark is the first line's") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "a\r\n")
                                                           << Lines{"\xEF\xBB\xBF" "a"};
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Lines, lines);
        // The view points into `bytes`, which outlives the call, and takes its length from the
        // array, so the NUL row arrives whole.
        QCOMPARE(SitesList::parse(std::string_view(bytes.constData(), size_t(bytes.size()))), lines);
    }

    void format_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty list, empty file") << Lines{} << QByteArray();
        QTest::newRow("CR LF after every line") << Lines{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
        QTest::newRow("bytes as they are") << Lines{"h\xe9\x1a"} << QByteArray("h\xe9\x1a\r\n");
        QTest::newRow("a CR before a leading Ctrl-Z") << Lines{"\x1a" "a", "b"}
                                                      << QByteArray("\r\x1a" "a\r\nb\r\n");
        QTest::newRow("line breaks left out") << Lines{"a\r\nb\n"} << QByteArray("ab\r\n");
        QTest::newRow("a CR before the first line's mark, not a later one's")
            << Lines{"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "b"} << QByteArray("\r\xEF\xBB\xBF" "a\r\n\xEF\xBB\xBF" "b\r\n");
    }

    void format()
    {
        QFETCH(Lines, lines);
        QFETCH(QByteArray, bytes);
        QCOMPARE(bytesOf(SitesList::format(lines)), bytes);
    }

    // What a file holds after it was read and written again.
    void readThenWrite_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("CR LF file unchanged") << QByteArray("http://a/1\r\n\r\nhttp://b/2\r\n")
                                             << QByteArray("http://a/1\r\n\r\nhttp://b/2\r\n");
        QTest::newRow("LF becomes CR LF") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("after Ctrl-Z nothing") << QByteArray("a\r\n\x1azz\r\n") << QByteArray("a\r\n");
        QTest::newRow("empty stays empty") << QByteArray() << QByteArray();
        QTest::newRow("8-bit bytes unchanged") << QByteArray("http://x/\xe9\xa0\r\n")
                                               << QByteArray("http://x/\xe9\xa0\r\n");
        QTest::newRow("a byte-order mark is not written back")
            << QByteArray("\xEF\xBB\xBFhttp://a/1\r\nhttp://b/2\r\n") << QByteArray("http://a/1\r\nhttp://b/2\r\n");
    }

    void readThenWrite()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        writeFile(path, before);
        Lines lines;
        SitesList::read(fileName(path), lines);
        SitesList::write(fileName(path), lines);
        QCOMPARE(readFile(path), after);
        // Nothing is left beside the file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("SitesList.txt")});
    }

    // A list read from a file is read the same as before, and comes back the same after a save
    // and a second read.
    void readSaveReadKeepsTheList_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Lines>("lines");
        QTest::newRow("CR Ctrl-Z LF, then a friend")
            << QByteArray("\r\x1a\nhttp://b/\r\n") << Lines{"\x1a", "http://b/"};
        QTest::newRow("lone CRs before Ctrl-Z and text")
            << QByteArray("http://a/\r\n\r\r\x1a" "c\r\nhttp://b/\r\n")
            << Lines{"http://a/", "\x1a" "c", "http://b/"};
        QTest::newRow("last line without a line end")
            << QByteArray("a\r\n\r\x1a") << Lines{"a", "\x1a"};
        QTest::newRow("Ctrl-Z inside lines, blank line")
            << QByteArray("a\x1a\r\n\r\nb\x1a\x1a\n") << Lines{"a\x1a", "", "b\x1a\x1a"};
        QTest::newRow("two byte-order marks: the second stays the first line's")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFhttp://a/\r\n") << Lines{"\xEF\xBB\xBFhttp://a/"};
    }

    void readSaveReadKeepsTheList()
    {
        QFETCH(QByteArray, file);
        QFETCH(Lines, lines);
        QTemporaryDir dir;
        const std::string path = fileName(dir.filePath(QStringLiteral("SitesList.txt")));
        writeFile(QString::fromStdString(path), file);
        Lines read;
        SitesList::read(path, read);
        QCOMPARE(read, lines);
        // The list no longer holds the CR that stood before a Ctrl-Z. The save has to put one
        // back, or the second read would end at that line and lose the friends after it.
        SitesList::write(path, read);
        Lines again;
        SitesList::read(path, again);
        QCOMPARE(again, lines);
    }

    // A site typed rather than read comes back from a save as one row: a line break inside it
    // is left out, and a Ctrl-Z in front of it ends nothing.
    void typedSitesSurviveASave_data()
    {
        QTest::addColumn<Lines>("typed");
        // Each row needs as many entries here as in "typed", because the last loop of the test
        // uses one index for both.
        QTest::addColumn<Lines>("reread");
        QTest::newRow("Ctrl-Z first") << Lines{"\x1a" "http://a/", "http://b/"}
                                      << Lines{"\x1a" "http://a/", "http://b/"};
        QTest::newRow("Ctrl-Z alone") << Lines{"\x1a"} << Lines{"\x1a"};
        QTest::newRow("CR LF inside") << Lines{"http://a/\r\nhttp://b/", "c"}
                                      << Lines{"http://a/http://b/", "c"};
        QTest::newRow("LF inside") << Lines{"http://a/\nx"} << Lines{"http://a/x"};
        QTest::newRow("CR at the end") << Lines{"http://a/\r"} << Lines{"http://a/"};
        QTest::newRow("CR before Ctrl-Z") << Lines{"\r\x1a" "a", "b"} << Lines{"\x1a" "a", "b"};
        // An entry of nothing but line breaks becomes an empty row instead of vanishing, so the
        // entries after it keep their positions.
        QTest::newRow("line breaks only") << Lines{"\r\n", "b"} << Lines{"", "b"};
        QTest::newRow("empty site") << Lines{"", "b"} << Lines{"", "b"};
    }

    void typedSitesSurviveASave()
    {
        QFETCH(Lines, typed);
        QFETCH(Lines, reread);
        QTemporaryDir dir;
        const std::string path = fileName(dir.filePath(QStringLiteral("SitesList.txt")));
        SitesList::write(path, typed);
        Lines read;
        SitesList::read(path, read);
        QCOMPARE(read, reread);
        // What the list can show for a typed site before any save.
        for (size_t i = 0; i < typed.size(); ++i)
            QCOMPARE(SitesList::storable(typed[i]), reread[i]);
    }

    void readMissingFile()
    {
        QTemporaryDir dir;
        Lines lines{"kept"};
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        try {
            SitesList::read(fileName(path), lines);
            QFAIL("a missing file must fail");
        } catch (const FileError &e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("File not found: \"%1\"").arg(shownPath(path)));
        }
        QCOMPARE(lines, Lines{"kept"});
    }

    // On Linux a folder can be opened for reading and fails at the first read, so checking the
    // open alone would not catch this case.
    void readDirectoryFails()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("SitesList.txt"));
        Lines lines;
        QVERIFY_THROWS_EXCEPTION(FileError,
                                 SitesList::read(fileName(dir.filePath(QStringLiteral("SitesList.txt"))), lines));
        QVERIFY(lines.empty());
    }

    void writeCreatesTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        SitesList::write(fileName(path), {"http://a/1", "http://b/2"});
        QCOMPARE(readFile(path), QByteArray("http://a/1\r\nhttp://b/2\r\n"));
        // Saving an empty list must leave a file of no bytes, not remove it: a missing file makes
        // read() throw, an empty one gives an empty list.
        SitesList::write(fileName(path), {});
        QVERIFY(QFile::exists(path));
        QCOMPARE(readFile(path), QByteArray());
    }

    void writeKeepsThePermissions()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps no group's or others' permissions, only the read-only attribute");
#endif
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        writeFile(path, "old\r\n");
        const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(path, privateMode));
        SitesList::write(fileName(path), {"new"});
        QCOMPARE(readFile(path), QByteArray("new\r\n"));
        QCOMPARE(QFile::permissions(path) & 0x7077, privateMode); // owner, group, others
    }

    // A save that breaks off part-way (here: the file size limit of the process, which also holds
    // for root) leaves the old list whole and nothing beside it.
    void saveFailingPartWayKeepsTheOldFile()
    {
#ifdef Q_OS_WIN
        QSKIP("a file size limit of the process (setrlimit) is Linux's: the Linux build breaks the save off part-way");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SitesList.txt"));
        const QByteArray old = "http://old.example/1\r\nhttp://old.example/2\r\n";
        writeFile(path, old);
        Lines many;
        for (int i = 0; i < 2000; ++i)
            many.push_back("http://friend" + std::to_string(i) + ".example/rozezizud/ZoziRuva.txt");
        QString message;
        {
            FileSizeLimit limit(4096);
            try {
                SitesList::write(fileName(path), many);
            } catch (const FileError &e) {
                message = QString::fromLocal8Bit(e.what());
            }
        }
        QVERIFY2(!message.isEmpty(), "the save must report its failure");
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("SitesList.txt")});
#endif
    }

    // Places that cannot be written, for root too: a file name that is a folder, a folder that is
    // a file. The old content (where there is one) stays, and the failure has the system's words.
    void saveIntoAPlaceThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("message");
        QTest::newRow("the file name is a folder") << "folder" << "File access denied";
        // Here a part of the path before the file name is a plain file, so the path cannot be
        // followed at all.
        QTest::newRow("the folder is a file") << "under-file" << "Path not found";
        QTest::newRow("read-only folder") << "read-only" << "File access denied";
    }

    void saveIntoAPlaceThatCannotBeWritten()
    {
        QFETCH(QString, layout);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString path;
        QString keptFile;
        QByteArray kept = "http://old.example/1\r\n";
        if (layout == QLatin1String("folder")) {
            path = dir.filePath(QStringLiteral("SitesList.txt"));
            QDir(dir.path()).mkdir(QStringLiteral("SitesList.txt"));
            keptFile = dir.filePath(QStringLiteral("SitesList.txt/inside.txt"));
            writeFile(keptFile, kept);
        } else if (layout == QLatin1String("under-file")) {
            keptFile = dir.filePath(QStringLiteral("work"));
            writeFile(keptFile, kept);
            path = dir.filePath(QStringLiteral("work/SitesList.txt"));
        } else {
            if (const QString why = filePermissionsIgnored(); !why.isEmpty())
                QSKIP(qPrintable(why));
            QDir(dir.path()).mkdir(QStringLiteral("ro"));
            path = dir.filePath(QStringLiteral("ro/SitesList.txt"));
            keptFile = path;
            writeFile(keptFile, kept);
            QFile::setPermissions(dir.filePath(QStringLiteral("ro")),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        try {
            SitesList::write(fileName(path), {"http://new.example/1", "http://new.example/2"});
            QFAIL("the save must fail");
        } catch (const FileError &e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("%1: \"%2\"").arg(message, shownPath(path)));
        }
        QFile::setPermissions(dir.filePath(QStringLiteral("ro")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(readFile(keptFile), kept);
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSitesList)
#include "tst_siteslist.moc"
