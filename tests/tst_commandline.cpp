// The command line: what the parser makes of it, the real program answering --help and
// --version with no display and calling the row it is given, and where the real program keeps
// its files: beside itself and in the current directory when it runs from a folder of the user's
// own, in the user's folders when it is an installed one (in a system folder, one the user cannot
// write, or another user's), as root too. As root the test runs in mounts of its own, so that a
// small disk can stand for a system folder.

#include "ProgramCopy.h"
#include "StandIn.h"
#include "TestSupport.h"

#include "Version.h"
#include "app/CommandLine.h"
#include "app/Extended80.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

using namespace TestSupport;

namespace {

// The program copied into a folder of its own, so that the settings.ini beside it is the test's.
class Installation
{
public:
    // Builds the folder tree that prepare() and the tests rely on: the program at the top, cwd as
    // its working directory and home as its scratch home. Keeping cwd apart from the program's
    // folder lets a test tell a file beside the program from one in the current directory.
    Installation()
    {
        Program = Dir.filePath(QStringLiteral("dorvane"));
        QFile::copy(QStringLiteral(DORVANE_PROGRAM), Program);
        // The copy needs the execute bit, or QProcess could not start it.
        QFile::setPermissions(Program, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner);
        QDir(Dir.path()).mkpath(QStringLiteral("cwd"));
        QDir(Dir.path()).mkpath(QStringLiteral("home/.config"));
        QDir(Dir.path()).mkpath(QStringLiteral("home/.local/share"));
    }

    QString path(const QString &name) const { return Dir.filePath(name); }
    QString program() const { return Program; }
    // Names the per-user folder without making it. The constructor stops at its parent, so a test
    // can prove that the program made nothing there, and a test that needs the folder makes it
    // first.
    QString dataFolder() const { return path(QStringLiteral("home/.local/share/dorvane")); }

    // A scratch home and no display at all; the window, when one is made, goes offscreen only
    // where `platform` says so.
    void prepare(QProcess &process, const QByteArray &platform = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These are taken out of the inherited environment, so a desktop session running the tests
        // cannot lend its display to the child. QT_QPA_PLATFORM comes back below when the caller
        // names a platform.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        // HOME alone is not enough: an XDG_DATA_HOME or XDG_CONFIG_HOME inherited from the session
        // would win over it and lead the child to the real user's folders.
        environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(path(QStringLiteral("cwd")));
    }

private:
    // Deletes the whole tree when the Installation goes, so the Installation must outlive a
    // process started from it.
    QTemporaryDir Dir;
    QString Program;
};

// The exit code stays at -1 when the program did not start, crashed or was still running at the
// time limit, so a comparison with 0 fails in those cases too.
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

#ifndef Q_OS_WIN
// Why this process cannot mount a disk of its own; empty when it can.
QString NoMounts;

// Made before any thread starts: mounts made from here on stay in this process and its children.
QString enterPrivateMounts()
{
    if (::geteuid() != 0)
        return QStringLiteral("mounting a folder needs root");
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts cannot be made private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// A folder of the system's programs, for this test alone: a small empty disk over the first of
// /usr/local/games and /opt that is there, in this process's own mounts, with the program file
// bound into it (it takes no room), as a package puts it into /usr/bin.
class SystemFolder
{
public:
    SystemFolder()
    {
        for (const char *place : {"/usr/local/games", "/opt"}) {
            if (QFileInfo(QString::fromLatin1(place)).isDir()
                && ::mount("tmpfs", place, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0) {
                Folder = QString::fromLatin1(place);
                return;
            }
        }
    }
    ~SystemFolder()
    {
        if (!Program.isEmpty())
            ::umount2(QFile::encodeName(Program).constData(), MNT_DETACH);
        if (!Folder.isEmpty())
            ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH);
    }
    SystemFolder(const SystemFolder &) = delete;
    SystemFolder &operator=(const SystemFolder &) = delete;

    QString folder() const { return Folder; }
    // Makes `copy` run from this folder; whether it worked.
    bool holdProgram(ProgramCopy &copy)
    {
        const QString program = QDir(Folder).filePath(QStringLiteral("dorvane"));
        writeFile(program, QByteArray());
        if (!QFile::setPermissions(copy.program(), QFile::permissions(copy.program()) | QFileDevice::ExeOther
                                                        | QFileDevice::ReadOther | QFileDevice::ExeGroup
                                                        | QFileDevice::ReadGroup)
            || ::mount(QFile::encodeName(copy.program()).constData(), QFile::encodeName(program).constData(),
                       nullptr, MS_BIND, nullptr)
                != 0)
            return false;
        Program = program;
        copy.runAs(program);
        return true;
    }

private:
    QString Folder;
    QString Program;
};

constexpr uid_t OtherUser = 65534; // runs the program when the test runs as root ("nobody")
constexpr uid_t FolderOwner = 65533; // owns "another user's folder"

bool chownAll(const QString &path, uid_t user)
{
    return QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(user), path}) == 0;
}

// What a folder holds, by name, "." and ".." left out.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
#endif

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the arguments without the program name, then the three flags, the texts left
    // as positional and the link. An empty link text means that none was found.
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
        // The separator itself is dropped: from --, --help, 1 the positional texts are --help and
        // 1, and the help flag stays false.
        QTest::newRow("after --, options are text")
            << QStringList{"--", "--help", "1"} << false << false << false
            << QStringList{"--help", "1"} << QString();
        // An invitation link is never a row, wherever it stands; the row still counts.
        const QString link = QStringLiteral("dorvane:add?url=http%3A%2F%2Fwww.example.net%2FZ.txt&name=Bob");
        QTest::newRow("link alone") << QStringList{link} << false << false << false << none << link;
        QTest::newRow("link before the row") << QStringList{link, "2"} << false << false << false << QStringList{"2"} << link;
        QTest::newRow("link after --user-data") << QStringList{"--user-data", link} << false << false << true << none << link;
        QTest::newRow("link after --") << QStringList{"--", link} << false << false << false << none << link;
        // The scheme is recognised whatever its letter case, and the text is handed on unchanged
        // even when the rest of it is no usable invitation.
        QTest::newRow("scheme in capitals, not a good link")
            << QStringList{"DORVANE:nothing", "1"} << false << false << false << QStringList{"1"} << QStringLiteral("DORVANE:nothing");
        // The second link vanishes: it is neither the link nor a positional text, so it cannot be
        // mistaken for a row.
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
        // The parser expects the program name as the first element, as in
        // QCoreApplication::arguments(), and must not count it as positional.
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
        // A single expected text that starts with the program's name must be the whole output,
        // line end included. Other rows list fragments that must occur somewhere in it; the -h row
        // has one text too, but it starts with a bracket and so is searched for.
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
        // Rows count from zero. The current directory's list holds ports 1111 and 2222, the data
        // folder's list 3333 and 4444, so row 1 means 2222 or 4444 depending on the folder.
        QTest::newRow("row 1 of the current directory's list") << QStringList{"1"} << "2222";
        QTest::newRow("only the first argument counts") << QStringList{"1", "0"} << "2222";
        QTest::newRow("row 1 of the data folder's list") << QStringList{"--user-data", "1"} << "4444";
        QTest::newRow("the option after the row") << QStringList{"0", "--user-data"} << "3333";
        // The hexadecimal text 0x1 is read as row 1, also after the separator.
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

    // Where the real program keeps settings.ini, SitesList.txt and the presence file, by where its
    // file is and who runs it. "user" runs it as the test's user, or, when the test runs as root,
    // as another user (nobody) who owns the copy's home; "root" needs the test to run as root.
    // Each start reads the settings and the friends list it is given in the place it should use,
    // finds its address, and is ended by SIGTERM: it then writes the offline presence file and
    // saves both files there, and nothing anywhere else.
    void filesGoWhereTheyBelong_data()
    {
        QTest::addColumn<QString>("place");   // own, read-only, system, others
        QTest::addColumn<QString>("runner");  // user, root
        QTest::addColumn<bool>("userData");   // --user-data given
        QTest::addColumn<bool>("userSettings"); // settings.ini in $XDG_CONFIG_HOME/dorvane, else beside the program
        QTest::addColumn<bool>("userList");     // the list and presence file in $XDG_DATA_HOME/dorvane, else the current directory
        // Started with an invitation link, as a browser or a mail program starts it, in a folder of
        // its own: the list is then beside settings.ini unless it is in the user's data folder.
        QTest::addColumn<bool>("link");
        QTest::newRow("own folder") << "own" << "user" << false << false << false << false;
        QTest::newRow("own folder, --user-data") << "own" << "user" << true << false << true << false;
        QTest::newRow("own folder, root") << "own" << "root" << false << false << false << false;
        QTest::newRow("own folder, a link") << "own" << "user" << false << false << false << true;
        QTest::newRow("own folder, --user-data, a link") << "own" << "user" << true << false << true << true;
        QTest::newRow("read-only folder") << "read-only" << "user" << false << true << true << false;
        QTest::newRow("read-only folder, --user-data") << "read-only" << "user" << true << true << true << false;
        // Root can write the folder all the same: it is his own.
        QTest::newRow("read-only folder, root") << "read-only" << "root" << false << false << false << false;
        QTest::newRow("system folder") << "system" << "user" << false << true << true << false;
        QTest::newRow("system folder, a link") << "system" << "user" << false << true << true << true;
        QTest::newRow("system folder, root") << "system" << "root" << false << true << true << false;
        QTest::newRow("system folder, root, --user-data") << "system" << "root" << true << true << true << false;
        // Writable by everyone, as /tmp is: still not the user's.
        QTest::newRow("another user's folder open to all") << "others" << "user" << false << true << true << false;
        QTest::newRow("another user's folder, root") << "others" << "root" << false << true << true << false;
    }

    void filesGoWhereTheyBelong()
    {
#ifdef Q_OS_WIN
        QSKIP("the folders, owners and modes of this table are Linux's; tst_windows_settings runs the Windows program");
#else
        QFETCH(QString, place);
        QFETCH(QString, runner);
        QFETCH(bool, userData);
        QFETCH(bool, userSettings);
        QFETCH(bool, userList);
        QFETCH(bool, link);
        const bool root = ::geteuid() == 0;
        if (runner == QLatin1String("root") && !root)
            QSKIP("runs the program as root");
        if (place == QLatin1String("system") && !NoMounts.isEmpty())
            QSKIP(qPrintable(QStringLiteral("a system folder of the test's own: ") + NoMounts));
        if (place == QLatin1String("others") && !root)
            QSKIP("giving a folder to another user needs root");
        const bool asOtherUser = root && runner == QLatin1String("user");
        if (asOtherUser && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");

        ProgramCopy copy;
        const QString copyFolder = copy.path(QString());
        SystemFolder system;
        if (place == QLatin1String("system")) {
            QVERIFY2(!system.folder().isEmpty(), "no tmpfs over /usr/local/games or /opt");
            QVERIFY(system.holdProgram(copy));
        }
        const QString programFolder = QFileInfo(copy.program()).absolutePath();
        const QString home = copy.path(QStringLiteral("home"));
        const QString cwd = copy.path(QStringLiteral("cwd"));
        const QString ownSettings = copy.path(QStringLiteral("home/.config/dorvane/settings.ini"));
        const QString besideSettings = QDir(programFolder).filePath(QStringLiteral("settings.ini"));
        const QString dataFolder = copy.path(QStringLiteral("home/.local/share/dorvane"));
        const QString settings = userSettings ? ownSettings : besideSettings;
        const QString list = userList ? dataFolder : link ? programFolder : cwd;

        HttpFixture web;
        web.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>");
        const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(closedPort());
        QVERIFY(QDir().mkpath(QFileInfo(settings).absolutePath()));
        writeFile(settings, "[Form1]\r\nEditHost_Text=127.0.0.1\r\nJvDBSpinEditPort_Value="
                                + QByteArray::fromStdString(Extended80::encode(closedPort()))
                                + "\r\nEditNickName_Text=Marker\r\n\r\n"
                                + ProgramCopy::closedNetwork(nowhere, web.hostPort().toLatin1()));
        // A friend's site in a form the program writes otherwise (a line feed alone), so that its
        // save is seen.
        const QByteArray site = web.url(QStringLiteral("/friend.txt")).toLatin1();
        QVERIFY(QDir().mkpath(list));
        writeFile(QDir(list).filePath(QStringLiteral("SitesList.txt")), site + "\n");
        QVERIFY(QDir().mkpath(copy.path(QStringLiteral("runtime"))));
        QVERIFY(QFile::setPermissions(copy.path(QStringLiteral("runtime")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QStringList wrapper;
        if (asOtherUser) {
            QVERIFY(chownAll(copyFolder, OtherUser));
            wrapper = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(OtherUser),
                                  QStringLiteral("--regid=%1").arg(OtherUser), QStringLiteral("--clear-groups")};
        }
        const QFileDevice::Permissions before = QFile::permissions(copyFolder);
        const auto restore = qScopeGuard([&]() {
            QFile::setPermissions(copyFolder, before);
            if (root && ::chown(QFile::encodeName(copyFolder).constData(), 0, 0) != 0)
                qWarning("the copy's folder could not be given back to root");
        });
        if (place == QLatin1String("read-only")) {
            QVERIFY(QFile::setPermissions(copyFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                          | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
        } else if (place == QLatin1String("others")) {
            QVERIFY(::chown(QFile::encodeName(copyFolder).constData(), FolderOwner, FolderOwner) == 0);
            QVERIFY(::chmod(QFile::encodeName(copyFolder).constData(), 0777) == 0);
        }

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), copy.path(QStringLiteral("runtime")));
        QStringList arguments = userData ? QStringList{QStringLiteral("--user-data")} : QStringList{};
        if (link)
            arguments << QStringLiteral("dorvane:add?url=http%3A%2F%2Fwww.example.net%2FZ.txt&name=Bob");
        auto program = copy.start(arguments, QStringLiteral("offscreen"), cwd, environment, wrapper);
        QVERIFY(program->state() == QProcess::Running);
        // Running with its settings where they belong; then its address is found.
        QVERIFY2(QTest::qWaitFor([&]() { return QFile::exists(SingleInstance::lockPath(settings)); }, 30000),
                 program->readAllStandardError().constData());
        QVERIFY2(QTest::qWaitFor([&]() { return !web.requests().filter(QStringLiteral("GET / ")).isEmpty(); }, 30000),
                 program->readAllStandardError().constData());
        QTest::qWait(500);
        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(30000));
        const QByteArray told = program->readAllStandardError();
        QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0, told.constData());

        // Read where they belong, and written back there.
        const QByteArray saved = readFile(settings);
        QVERIFY2(saved.contains("\r\nNormPos="), saved.constData());
        QVERIFY(saved.contains("\r\nEditNickName_Text=Marker\r\n"));
        QCOMPARE(readFile(QDir(list).filePath(QStringLiteral("SitesList.txt"))), site + "\r\n");
        QVERIFY(readFile(QDir(list).filePath(QStringLiteral("ZoziRuva.txt"))).startsWith("Ip: OFFLINE:"));
        // Nothing anywhere else: beside the program only settings.ini when it belongs there, in
        // the current directory only the list and the presence file when they belong there.
        QStringList besideProgram{QFileInfo(copy.program()).fileName()};
        if (place != QLatin1String("system"))
            besideProgram << QStringLiteral("cwd") << QStringLiteral("home") << QStringLiteral("runtime");
        if (!userSettings)
            besideProgram << QStringLiteral("settings.ini");
        const QStringList listFiles{QStringLiteral("SitesList.txt"), QStringLiteral("ZoziRuva.txt")};
        if (list == programFolder)
            besideProgram << listFiles;
        besideProgram.sort();
        QCOMPARE(entries(programFolder), besideProgram);
        QCOMPARE(entries(cwd), list == cwd ? listFiles : QStringList{});
        QCOMPARE(QFile::exists(ownSettings), userSettings);
        QCOMPARE(QFile::exists(dataFolder), userList);
        if (userList)
            QCOMPARE(entries(dataFolder), (QStringList{QStringLiteral("SitesList.txt"), QStringLiteral("ZoziRuva.txt")}));
        // No file in the home itself.
        QCOMPARE(QDir(home).entryList(QDir::Files | QDir::Hidden), QStringList{});
#endif
    }
};

int main(int argc, char *argv[])
{
#ifndef Q_OS_WIN
    NoMounts = enterPrivateMounts();
#endif
    QCoreApplication application(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commandline.moc"
