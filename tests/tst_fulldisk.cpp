// A full disk never costs a file: on a small tmpfs of the test's own (in a private mount
// namespace, so nothing of it is seen outside this process and its children), full or nearly
// full, every save of the program either puts the whole new file in place or leaves the old one
// byte for byte, and the user is told which file could not be saved and why. Files below and
// above the 16 KiB that Qt buffers before writing; the safe replace itself, each of the program's
// saves, the main window's close, and the real program closed (on an X server of its own, Xvfb,
// its boxes answered with xdotool; skipped without them) and ended by SIGTERM. Needs root (to
// mount); skipped otherwise.

#include "DialogSupport.h"
#include "ProgramCopy.h"
#include "TestSupport.h"

#include "app/SettingsStore.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/FileError.h"
#include "platform/HttpClient.h"
#include "platform/SafeFile.h"
#include "platform/SecretProtector.h"
#include "presence/PresenceRecord.h"
#include "presence/SitesList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace TestSupport;

namespace {

// Why this process cannot mount a disk of its own; empty when it can.
QString NoMounts;

// Made before any thread starts: mounts made from here on stay in this process and its children.
QString enterPrivateMounts()
{
    if (::geteuid() != 0)
        return QStringLiteral("mounting a small tmpfs needs root");
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mounts cannot be made private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// A 1 MiB tmpfs with a folder "files" for the files under test; a filler file beside that folder
// takes the room that is not to be left.
class SmallDisk
{
public:
    SmallDisk()
    {
        Mounted = ::mount("tmpfs", QFile::encodeName(Dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          "size=1m,mode=0700")
            == 0;
        if (Mounted)
            QDir(Dir.path()).mkdir(QStringLiteral("files"));
    }
    ~SmallDisk()
    {
        if (!Program.isEmpty())
            ::umount2(QFile::encodeName(Program).constData(), MNT_DETACH);
        if (Mounted)
            ::umount2(QFile::encodeName(Dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return Mounted; }
    QString path(const QString &name) const { return QDir(Dir.path()).filePath(QStringLiteral("files/") + name); }
    // What the folder holds, by name.
    QStringList files() const
    {
        return QDir(path(QStringLiteral("."))).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Bytes that may still be written (whole pages, as tmpfs counts).
    qint64 room() const
    {
        struct statvfs disk {};
        if (::statvfs(QFile::encodeName(Dir.path()).constData(), &disk) != 0)
            return -1;
        return qint64(disk.f_bavail) * qint64(disk.f_frsize);
    }
    // Makes `copy` run from this disk, its program file bound into the folder (it takes no room),
    // so that the settings.ini beside it is here too.
    bool holdProgram(TestSupport::ProgramCopy &copy)
    {
        const QString program = path(QStringLiteral("dorvane"));
        writeFile(program, QByteArray());
        if (::mount(QFile::encodeName(copy.program()).constData(), QFile::encodeName(program).constData(), nullptr,
                    MS_BIND, nullptr)
            != 0)
            return false;
        Program = program;
        copy.runAs(program);
        return true;
    }
    // Fills the disk but for `room` bytes; whether it worked.
    bool fill(qint64 room)
    {
        const QByteArray filler = QFile::encodeName(QDir(Dir.path()).filePath(QStringLiteral("filler")));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const bool left = room == 0 || ::ftruncate(fd, size - off_t(room)) == 0;
        ::close(fd);
        return full && left && this->room() >= room && this->room() < room + 4096;
    }

private:
    QTemporaryDir Dir;
    bool Mounted = false;
    QString Program;
};

// `size` bytes of text in lines ending in CR LF, told apart by `mark`.
QByteArray text(int size, char mark)
{
    QByteArray bytes;
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line" + QByteArray::number(line) + '=' + QByteArray(60, mark) + "\r\n";
    bytes.truncate(size);
    return bytes;
}

QByteArray diskFull(const QString &path)
{
    return "Disk full: \"" + QFile::encodeName(path) + '"';
}

// A settings.ini of the program's own: host, user, password, nickname and an accepted server
// key, with its services on this machine, padded with an unused section to `size` bytes.
QByteArray settingsFile(int size, const QString &echo, const QString &nowhere)
{
    const QByteArray nowhere8 = nowhere.toLatin1();
    QByteArray bytes = "[Form1]\r\nEditHost_Text=127.0.0.1\r\nEditUser_Text=friend\r\nJvEditPassword_Text=s3cret\r\n"
                       "EditNickName_Text=Bob\r\nEditPath_Text=rozezizud/\r\nCheckBoxAutoOnline_Checked=FALSE\r\n\r\n"
                       "[Network]\r\nWanIpService1="
        + echo.toLatin1() + "\r\nWanIpService2=" + nowhere8 + "\r\nWanIpFallbacks=http://" + nowhere8
        + "/\r\nVersionHost=" + nowhere8
        + "\r\n\r\n[Router]\r\nOpenPort=FALSE\r\n\r\n[KnownServers]\r\n"
          "sftp://127.0.0.1:22=SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU\r\n\r\n";
    if (bytes.size() + 12 < size)
        bytes += "[Notes]\r\n" + text(size - int(bytes.size()) - 11, 'n') + "\r\n\r\n";
    return bytes;
}

// A friends list of `size` bytes or a little more, one address a line.
QByteArray sitesFile(int size, const QString &web)
{
    QByteArray bytes;
    for (int row = 0; bytes.size() < size; ++row)
        bytes += web.toLatin1() + "/friend" + QByteArray::number(row) + "/ZoziRuva.txt\r\n";
    return bytes;
}

// A private X server (Xvfb) and xdotool to answer the program's boxes at the keyboard.
class XServer
{
public:
    XServer()
    {
        if (QStringLiteral(DORVANE_XVFB).isEmpty() || QStringLiteral(DORVANE_XDOTOOL).isEmpty())
            return;
        Server.start(QStringLiteral(DORVANE_XVFB),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24")});
        if (Server.waitForStarted(10000) && Server.waitForReadyRead(20000))
            Name = QStringLiteral(":") + QString::fromLatin1(Server.readLine().trimmed());
    }
    ~XServer()
    {
        Server.terminate();
        Server.waitForFinished(10000);
    }
    // ":N", or empty when there is none.
    QString name() const { return Name; }
    QString run(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), Name);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(DORVANE_XDOTOOL), arguments);
        tool.waitForFinished(20000);
        return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    }
    // A shown window with exactly this title and another id than `other`: its id, or empty.
    QString window(const QString &title, const QString &other = {}) const
    {
        QString found;
        [[maybe_unused]] const bool shown = QTest::qWaitFor([&]() {
            const QStringList ids = run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QStringLiteral("^%1$").arg(title)})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString &id : ids)
                if (id != other)
                    found = id;
            return !found.isEmpty();
        }, 20000);
        return found;
    }
    // Answers a box at the keyboard, as a user would; its id.
    QString answer(const QString &title, const QString &key, const QString &other = {}) const
    {
        const QString box = window(title, other);
        if (!box.isEmpty()) {
            run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
            QTest::qWait(300);
            run({QStringLiteral("key"), key});
        }
        return box;
    }

private:
    QProcess Server;
    QString Name;
};

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!NoMounts.isEmpty())
            QSKIP(qPrintable(NoMounts));
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }

    // The safe replace: a new file that does not fit leaves the old one as it was, and says so.
    void replace_data()
    {
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<int>("room");
        QTest::addColumn<bool>("fits");
        QTest::newRow("450 bytes on a full disk") << 450 << 470 << 0 << false;
        QTest::newRow("125 bytes over 125 on a full disk") << 125 << 125 << 0 << false;
        QTest::newRow("14 KB over 450 bytes, 8 KiB free") << 450 << 14000 << 8192 << false;
        QTest::newRow("14 KB over 14 KB, 8 KiB free") << 14000 << 14300 << 8192 << false;
        QTest::newRow("40 KB on a full disk") << 40000 << 41000 << 0 << false;
        QTest::newRow("40 KB, 20 KiB free") << 450 << 40000 << 20480 << false;
        QTest::newRow("14 KB, 20 KiB free: replaced") << 450 << 14000 << 20480 << true;
        QTest::newRow("40 KB, 48 KiB free: replaced") << 40000 << 40000 << 49152 << true;
    }

    void replace()
    {
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QFETCH(int, room);
        QFETCH(bool, fits);
        SmallDisk disk;
        QVERIFY(disk.mounted());
        const QString file = disk.path(QStringLiteral("settings.ini"));
        const QByteArray before = text(oldSize, 'a');
        writeFile(file, before);
        const QStringList files = disk.files();
        QVERIFY(disk.fill(room));

        const QByteArray after = text(newSize, 'b');
        try {
            SafeFile::replace(file, after);
            QVERIFY2(fits, "a file that does not fit was said to be saved");
            QCOMPARE(readFile(file), after);
        } catch (const FileError &e) {
            QVERIFY2(!fits, e.what());
            QCOMPARE(e.code, ENOSPC);
            QCOMPARE(QByteArray(e.what()), diskFull(file));
            QCOMPARE(readFile(file).size(), before.size());
            QCOMPARE(readFile(file), before);
        }
        // Nothing is left beside it.
        QCOMPARE(disk.files(), files);
    }

    // Each of the program's own saves on a full disk: the old file stays and the failure names it.
    void everySave_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the friends list") << "SitesList.txt";
        QTest::newRow("the settings, at an accepted server key") << "settings.ini";
        QTest::newRow("the presence file") << "ZoziRuva.txt";
        QTest::newRow("the protected password's key") << "password.key";
    }

    void everySave()
    {
        QFETCH(QString, name);
        SmallDisk disk;
        QVERIFY(disk.mounted());
        const QString file = disk.path(name);
        const bool key = name == QLatin1String("password.key");
        const QByteArray before = name == QLatin1String("ZoziRuva.txt") ? QByteArray("Ip: 203.0.113.7:11676 NickName: Bob::\r\n")
                                                                        : text(450, 'a');
        if (!key)
            writeFile(file, before);
        const QStringList files = disk.files();
        QVERIFY(disk.fill(0));
        const std::string path = QFile::encodeName(file).toStdString();

        if (name == QLatin1String("SitesList.txt")) {
            try {
                SitesList::write(path, {"http://127.0.0.1/a.txt", "http://127.0.0.1/b.txt"});
                QFAIL("the friends list was said to be written");
            } catch (const FileError &e) {
                QCOMPARE(QByteArray(e.what()), diskFull(file));
            }
        } else if (name == QLatin1String("settings.ini")) {
            QTemporaryDir keys;
            SettingsStore store(SettingsStore::locate(file), keys.path());
            QVERIFY(store.acceptKey(UploadProtocol::Sftp, "ftp.example.net", 22, "SHA256:abc"));
            const auto why = store.commit();
            QVERIFY(why);
            QCOMPARE(*why, QStringLiteral("The settings could not be saved to %1: Disk full").arg(QDir::toNativeSeparators(file)));
            QVERIFY(store.writeFailed());
        } else if (name == QLatin1String("ZoziRuva.txt")) {
            try {
                WritePresenceFile(path, "Ip: OFFLINE:11676 NickName: Bob::");
                QFAIL("the presence file was said to be written");
            } catch (const FileError &e) {
                QCOMPARE(QByteArray(e.what()), diskFull(file));
            }
        } else {
            // The key is made once, never replaced: on a full disk it is not made, and says why.
            const auto protector = SecretProtector::forCurrentUser(disk.path(QString()));
            try {
                protector->protect("s3cret");
                QFAIL("a key was said to be made");
            } catch (const SecretProtector::Error &e) {
                QVERIFY2(QByteArray(e.what()).contains(QFile::encodeName(file) + " could not be written: "
                                                       + std::strerror(ENOSPC)),
                         e.what());
            }
            QVERIFY(!QFile::exists(file));
        }
        if (!key)
            QCOMPARE(readFile(file), before);
        QCOMPARE(disk.files(), files);
    }

    // The main window's close on a full disk: both files stay as they were, each failure is told
    // once, naming its file, and the program's end is not a success.
    void closeOnAFullDisk()
    {
        SmallDisk disk;
        QVERIFY(disk.mounted());
        Workspace ws;
        MestrelConfig config = ws.config();
        config.settingsPath = disk.path(QStringLiteral("settings.ini"));
        config.workDir = disk.path(QString());
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        const QByteArray settings = settingsFile(450, nowhere, nowhere);
        const QByteArray sites = sitesFile(125, QStringLiteral("http://") + nowhere);
        writeFile(config.settingsPath, settings);
        writeFile(disk.path(QStringLiteral("SitesList.txt")), sites);
        const QStringList files = disk.files();
        int status = -1;
        {
            TFormMestrel w(config);
            w.show();
            QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
            w.EditNickName->setText(QStringLiteral("Zora"));
            QVERIFY(disk.fill(0));
            // Yes to the close, OK to the settings' report, Yes to closing without the list.
            for (const Dialogs::Answer answer : {Dialogs::Answer::Yes, Dialogs::Answer::Ok, Dialogs::Answer::Yes})
                Dialogs::setNextAnswer(answer);
            w.close();
            QVERIFY(!w.isVisible());
            status = w.FinishRun();
        }
        QCOMPARE(readFile(config.settingsPath), settings);
        QCOMPARE(readFile(disk.path(QStringLiteral("SitesList.txt"))), sites);
        QCOMPARE(disk.files(), files);
        const QStringList shown = shownTexts();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0), QStringLiteral("Are you sure that you want to exit?"));
        QCOMPARE(shown.at(1), QStringLiteral("The settings could not be saved to %1: Disk full.")
                                  .arg(QDir::toNativeSeparators(config.settingsPath)));
        QCOMPARE(shown.at(2), QStringLiteral("The friends list could not be saved to \"%1\": Disk full.\n\n"
                                             "Close anyway without saving it?")
                                  .arg(disk.path(QStringLiteral("SitesList.txt"))));
        QCOMPARE(status, TFormMestrel::ExitUnsaved);
    }

    // The real program closed on a full disk as a user closes it, on an X server of its own: the
    // close asks, the settings' failure is reported, the list's is asked about ("Close anyway
    // without saving it?", Yes), both files stay as they were and the exit status is not 0.
    void closeOfTheProgramOnAFullDisk()
    {
        const XServer display;
        if (display.name().isEmpty())
            QSKIP("needs Xvfb and xdotool");
        SmallDisk disk;
        QVERIFY(disk.mounted());
        ProgramCopy copy;
        QVERIFY(disk.holdProgram(copy));
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        const QByteArray settings = settingsFile(450, nowhere, nowhere);
        const QByteArray sites = sitesFile(125, QStringLiteral("http://") + nowhere);
        writeFile(disk.path(QStringLiteral("settings.ini")), settings);
        writeFile(disk.path(QStringLiteral("SitesList.txt")), sites);
        const QStringList files = disk.files();
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), display.name());
        auto running = copy.start({}, QStringLiteral("xcb"), disk.path(QString()), extra);
        const QString window = display.window(QStringLiteral("Dorvane By Zelkora"));
        QVERIFY2(!window.isEmpty(), running->readAllStandardError().constData());
        QTest::qWait(500);
        QVERIFY(disk.fill(0));

        QProcessEnvironment onDisplay = QProcessEnvironment::systemEnvironment();
        onDisplay.insert(QStringLiteral("DISPLAY"), display.name());
        QProcess close;
        close.setProcessEnvironment(onDisplay);
        close.start(QStringLiteral(DORVANE_CLOSE_WINDOW), {QStringLiteral("Dorvane By Zelkora")});
        QVERIFY(close.waitForFinished(20000) && close.exitCode() == 0);
        QVERIFY(!display.answer(QStringLiteral("Exit"), QStringLiteral("y")).isEmpty());
        const QString report = display.answer(QStringLiteral("dorvane"), QStringLiteral("Return"));
        QVERIFY2(!report.isEmpty(), "the settings' failure was not reported");
        QVERIFY2(!display.answer(QStringLiteral("dorvane"), QStringLiteral("y"), report).isEmpty(),
                 "the list's failure was not asked about");
        QVERIFY(running->waitForFinished(40000));

        QCOMPARE(readFile(disk.path(QStringLiteral("settings.ini"))), settings);
        QCOMPARE(readFile(disk.path(QStringLiteral("SitesList.txt"))), sites);
        QCOMPARE(disk.files(), files);
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QVERIFY2(running->exitCode() == TFormMestrel::ExitUnsaved, running->readAllStandardError().constData());
    }

    // The real program ended by SIGTERM on a full or nearly full disk: settings.ini beside it and
    // the friends list stay byte for byte, standard error says which file and why, and the exit
    // status says the end could not save.
    void sigtermOnAFullDisk_data()
    {
        QTest::addColumn<int>("settingsSize");
        QTest::addColumn<int>("sitesSize");
        QTest::addColumn<int>("room");
        QTest::newRow("450-byte settings, 125-byte list, disk full") << 450 << 125 << 0;
        QTest::newRow("14 KB settings, 12 KB list, 8 KiB free") << 14000 << 12000 << 8192;
        QTest::newRow("40 KB settings, 20 KB list, disk full") << 40000 << 20000 << 0;
    }

    void sigtermOnAFullDisk()
    {
        QFETCH(int, settingsSize);
        QFETCH(int, sitesSize);
        QFETCH(int, room);
        SmallDisk disk;
        QVERIFY(disk.mounted());
        ProgramCopy copy;
        QVERIFY(disk.holdProgram(copy));
        HttpFixture web;
        web.route(QStringLiteral("/"), 404, QStringLiteral("Not Found"), "");
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        const QByteArray settings = settingsFile(settingsSize, web.hostPort(), nowhere);
        const QByteArray sites = sitesFile(sitesSize, QStringLiteral("http://") + nowhere);
        writeFile(disk.path(QStringLiteral("settings.ini")), settings);
        writeFile(disk.path(QStringLiteral("SitesList.txt")), sites);
        const QStringList files = disk.files();

        auto running = copy.start({}, QStringLiteral("offscreen"), disk.path(QString()));
        QVERIFY(running->state() == QProcess::Running);
        // The activation's address discovery has been answered.
        QVERIFY(QTest::qWaitFor([&]() { return !web.requests().filter(QStringLiteral("GET / ")).isEmpty(); }, 40000));
        QTest::qWait(500);
        QVERIFY(disk.fill(room));
        ::kill(static_cast<pid_t>(running->processId()), SIGTERM);
        QVERIFY(running->waitForFinished(40000));
        const QByteArray told = running->readAllStandardError();

        QCOMPARE(readFile(disk.path(QStringLiteral("settings.ini"))), settings);
        QCOMPARE(readFile(disk.path(QStringLiteral("SitesList.txt"))), sites);
        QCOMPARE(disk.files(), files);
        QVERIFY2(told.contains("ending (SIGTERM)"), told.constData());
        QVERIFY2(told.contains("dorvane: " + diskFull(disk.path(QStringLiteral("SitesList.txt"))) + '\n'), told.constData());
        QVERIFY2(told.contains("dorvane: The settings could not be saved to "
                               + QFile::encodeName(disk.path(QStringLiteral("settings.ini"))) + ": Disk full\n"),
                 told.constData());
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), TFormMestrel::ExitUnsaved);
    }
};

int main(int argc, char *argv[])
{
    NoMounts = enterPrivateMounts();
    QApplication application(argc, argv);
    TestFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulldisk.moc"
