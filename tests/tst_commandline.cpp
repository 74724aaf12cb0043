// The command line: what the parser makes of it, and the real program answering --help and
// --version with no display and calling the row it is given.

#include "ProgramCopy.h"
#include "StandIn.h"
#include "TestSupport.h"

#include "Version.h"
#include "app/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// The program copied into a folder of its own, so that the settings.ini beside it is the test's.
class Installation
{
public:
    Installation()
    {
        Program = Dir.filePath(QStringLiteral("dorvane"));
        QFile::copy(QStringLiteral(DORVANE_PROGRAM), Program);
        QFile::setPermissions(Program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
        QDir(Dir.path()).mkpath(QStringLiteral("cwd"));
        QDir(Dir.path()).mkpath(QStringLiteral("home/.config"));
        QDir(Dir.path()).mkpath(QStringLiteral("home/.local/share"));
    }

    QString path(const QString &name) const { return Dir.filePath(name); }
    QString program() const { return Program; }
    QString dataFolder() const { return path(QStringLiteral("home/.local/share/dorvane")); }

    // A scratch home and no display at all; the window, when one is made, goes offscreen only
    // where `platform` says so.
    void prepare(QProcess &process, const QByteArray &platform = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(path(QStringLiteral("cwd")));
    }

private:
    QTemporaryDir Dir;
    QString Program;
};

struct Answer {
    int exitCode = -1;
    QString out;
};

Answer answer(const Installation &installation, const QStringList &arguments)
{
    QProcess process;
    installation.prepare(process);
    process.start(installation.program(), arguments);
    Answer result;
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return result;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::addColumn<bool>("userData");
        QTest::addColumn<QStringList>("positional");
        QTest::addColumn<QString>("link");
        const QStringList none;
        QTest::newRow("nothing") << none << false << false << false << none << QString();
        QTest::newRow("row") << QStringList{"2"} << false << false << false << QStringList{"2"} << QString();
        QTest::newRow("every positional kept in order")
            << QStringList{"UserId", "2"} << false << false << false << QStringList{"UserId", "2"} << QString();
        QTest::newRow("empty text") << QStringList{""} << false << false << false << QStringList{""} << QString();
        QTest::newRow("negative row is not an option")
            << QStringList{"-1"} << false << false << false << QStringList{"-1"} << QString();
        QTest::newRow("hexadecimal row") << QStringList{"$1"} << false << false << false
                                         << QStringList{"$1"} << QString();
        QTest::newRow("--help") << QStringList{"--help"} << true << false << false << none << QString();
        QTest::newRow("-h after the row") << QStringList{"1", "-h"} << true << false << false
                                          << QStringList{"1"} << QString();
        QTest::newRow("--version") << QStringList{"--version"} << false << true << false << none << QString();
        QTest::newRow("-v") << QStringList{"-v"} << false << true << false << none << QString();
        QTest::newRow("--user-data before the row")
            << QStringList{"--user-data", "3"} << false << false << true << QStringList{"3"} << QString();
        QTest::newRow("--user-data after the row")
            << QStringList{"3", "--user-data"} << false << false << true << QStringList{"3"} << QString();
        QTest::newRow("a misspelt option is text")
            << QStringList{"--verison"} << false << false << false << QStringList{"--verison"} << QString();
        QTest::newRow("an option with a value is text")
            << QStringList{"--user-data=1"} << false << false << false << QStringList{"--user-data=1"} << QString();
        QTest::newRow("compacted short options are text")
            << QStringList{"-hv"} << false << false << false << QStringList{"-hv"} << QString();
        QTest::newRow("after --, options are text")
            << QStringList{"--", "--help", "1"} << false << false << false
            << QStringList{"--help", "1"} << QString();
        // An invitation link is never a row, wherever it stands; the row still counts.
        const QString link = QStringLiteral("dorvane:add?url=http%3A%2F%2Fwww.example.net%2FZ.txt&name=Bob");
        QTest::newRow("link alone") << QStringList{link} << false << false << false << none << link;
        QTest::newRow("link before the row") << QStringList{link, "2"} << false << false << false << QStringList{"2"} << link;
        QTest::newRow("link after --user-data") << QStringList{"--user-data", link} << false << false << true << none << link;
        QTest::newRow("link after --") << QStringList{"--", link} << false << false << false << none << link;
        QTest::newRow("scheme in capitals, not a good link")
            << QStringList{"DORVANE:nothing", "1"} << false << false << false << QStringList{"1"} << QStringLiteral("DORVANE:nothing");
        QTest::newRow("only the first link counts")
            << QStringList{link, "dorvane:add?url=x"} << false << false << false << none << link;
        QTest::newRow("the scheme later in the text is no link")
            << QStringList{"x-dorvane:add"} << false << false << false << QStringList{"x-dorvane:add"} << QString();
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        QFETCH(bool, version);
        QFETCH(bool, userData);
        QFETCH(QStringList, positional);
        QFETCH(QString, link);
        const CommandLine line(QStringList{QStringLiteral("dorvane")} + arguments);
        QCOMPARE(line.helpAsked(), help);
        QCOMPARE(line.versionAsked(), version);
        QCOMPARE(line.userDataAsked(), userData);
        QCOMPARE(line.positional(), positional);
        QCOMPARE(line.link(), link);
    }

    void userDataFolderIsMadeForItsOwner()
    {
#ifdef Q_OS_WIN
        QSKIP("on Windows the per-user data folder is the user's AppData\\Local, which XDG_DATA_HOME does not "
              "move, and a folder there has no modes");
#endif
        QTemporaryDir home;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        const QString folder = CommandLine::userDataFolder();
        QCOMPARE(folder, home.filePath(QStringLiteral("data/dorvane")));
        bool made = false;
        QVERIFY(CommandLine::makeUserDataFolder(&made));
        QVERIFY(made);
        const QFileDevice::Permissions modeBits(0x7077);
        QCOMPARE(QFileInfo(folder).permissions() & modeBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A folder that is there is left as it is.
        QFile::setPermissions(folder, QFileInfo(folder).permissions() | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup);
        QVERIFY(CommandLine::makeUserDataFolder(&made));
        QVERIFY(!made);
        QVERIFY(QFileInfo(folder).permissions() & QFileDevice::ReadGroup);
        qputenv("XDG_DATA_HOME", saved);
    }

    // --help and --version answer from the real program with no display and no platform set,
    // and end at once with exit code 0.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
#ifdef Q_OS_WIN
        // Standard output is text there: its line ends are CR LF.
        const QString version = QStringLiteral("dorvane %1\r\n").arg(QLatin1String(DorvaneVersion));
        const QString dataFolder = QStringLiteral("AppData\\Local\\dorvane");
#else
        const QString version = QStringLiteral("dorvane %1\n").arg(QLatin1String(DorvaneVersion));
        const QString dataFolder = QStringLiteral("local/share/dorvane");
#endif
        QTest::newRow("--version") << QStringList{"--version"} << QStringList{version};
        QTest::newRow("-v after a row") << QStringList{"2", "-v"} << QStringList{version};
        QTest::newRow("--help")
            << QStringList{"--help"}
            << QStringList{"Usage: ", "[options] [row]", "--user-data", "-v, --version",
                           "-h, --help", "UserId", dataFolder};
        QTest::newRow("-h") << QStringList{"-h"} << QStringList{"[options] [row]"};
    }

    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const Installation installation;
        const Answer result = answer(installation, arguments);
        QCOMPARE(result.exitCode, 0);
        if (expected.size() == 1 && expected.first().startsWith(QLatin1String("dorvane "))) {
            QCOMPARE(result.out, expected.first());
        } else {
            for (const QString &part : expected)
                QVERIFY2(result.out.contains(part), qPrintable(part + " not in:\n" + result.out));
        }
        // Nothing was made on the way: no settings, no data folder.
        QVERIFY(!QFile::exists(installation.path(QStringLiteral("settings.ini"))));
        QVERIFY(!QFile::exists(installation.dataFolder()));
    }

    // The real program calls the row it is given, from the friends list of the current directory,
    // or of the per-user data folder when started as the launcher entry starts it.
    void callsTheRowItIsGiven_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("called");
        QTest::newRow("row 1 of the current directory's list") << QStringList{"1"} << "2222";
        QTest::newRow("only the first argument counts") << QStringList{"1", "0"} << "2222";
        QTest::newRow("row 1 of the data folder's list") << QStringList{"--user-data", "1"} << "4444";
        QTest::newRow("the option after the row") << QStringList{"0", "--user-data"} << "3333";
        QTest::newRow("a row after --") << QStringList{"--", "0x1"} << "2222";
    }

    void callsTheRowItIsGiven()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, called);
#ifdef Q_OS_WIN
        if (arguments.contains(QStringLiteral("--user-data")))
            QSKIP("on Windows the per-user data folder is the user's own AppData\\Local, which a test cannot move");
#endif
        const Installation installation;
        const StandIn standIn;
        HttpFixture http;
        for (const char *port : {"1111", "2222", "3333", "4444"})
            http.putFile(QStringLiteral("%1.txt").arg(QLatin1String(port)),
                         QByteArray("Ip: 127.0.0.1:") + port + " NickName: Friend" + port + "::\r\n");
        const QByteArray base = http.url(QStringLiteral("/")).toLatin1();
        writeFile(installation.path(QStringLiteral("cwd/SitesList.txt")),
                  base + "1111.txt\r\n" + base + "2222.txt\r\n");
        QDir().mkpath(installation.dataFolder());
        writeFile(installation.dataFolder() + QStringLiteral("/SitesList.txt"),
                  base + "3333.txt\r\n" + base + "4444.txt\r\n");
        const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(closedPort());
        writeFile(installation.path(QStringLiteral("settings.ini")),
                  "[Form1]\r\nEditRozezizudPath_Text=" + QFile::encodeName(standIn.program())
                      + "\r\n\r\n" + ProgramCopy::closedNetwork(nowhere));

        QProcess process;
        installation.prepare(process, "offscreen");
        process.start(installation.program(), arguments);
        QVERIFY(process.waitForStarted(10000));
        const QList<QStringList> starts = standIn.starts(1);
        process.kill();
        process.waitForFinished(10000);
        QCOMPARE(starts, QList<QStringList>{{QStringLiteral("/call:127.0.0.1:") + called}});
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
