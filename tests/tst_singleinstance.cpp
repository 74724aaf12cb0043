// One running copy per installation and per data folder: the locks and the local sockets on their
// own, an invitation link handed through the socket to the real window, then the real program
// started twice from one installation (the second brings the first forward, hands it its link,
// and ends without touching a file), from two installations (both run), from two installations
// writing one data folder (one copy), and after a crash.

#include "DialogSupport.h"
#include "ProgramCopy.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/SingleInstance.h"
#include "platform/SocketPlace.h"
#include "presence/UnitAddSite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Every file under `folder` with its size, modification time and content.
QStringList snapshot(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        files << path + QLatin1Char(' ') + QString::number(info.size()) + QLatin1Char(' ')
                     + info.lastModified().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                     + QString::fromLatin1(readFile(path).toHex().left(64));
    }
    files.sort();
    return files;
}

// An installation the program can run in without reaching anything but closed loopback ports.
void prepare(const ProgramCopy &copy)
{
    const QByteArray nowhere = "127.0.0.1:" + QByteArray::number(closedPort());
    writeFile(copy.settings(), ProgramCopy::closedNetwork(nowhere));
    writeFile(copy.sitesList(), "http://" + nowhere + "/friend.txt\r\n");
}

// Waits until the program holds its installation's lock and answers on its socket.
bool waitUntilRunning(const ProgramCopy &copy)
{
    return QTest::qWaitFor([&]() {
        if (!QFile::exists(SingleInstance::lockPath(copy.settings())))
            return false;
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::serverName(copy.settings()));
        return probe.waitForConnected(200);
    }, 30000);
}

// A second start asking the first to come forward, from another thread as a second start does.
bool activateAndWait(const SingleInstance &second)
{
    return askAndWait([&]() { return second.activateRunning(10000); });
}

// Hands `link` to the installation's running copy.
bool handOverAndWait(const QString &settings, const QString &link)
{
    const SingleInstance second(settings);
    return !second.primary() && askAndWait([&]() { return second.handOver(link, 10000); });
}

// Ends a running program as a signal does; empty when it ended normally with status 0, else how
// it ended.
QString endedBySigterm(QProcess &program)
{
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(30000))
        return QStringLiteral("still running");
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return QStringLiteral("ended with %1 (%2)").arg(program.exitCode()).arg(int(program.exitStatus()));
    return {};
}

const QString Link = QStringLiteral("dorvane:add?url=http%3A%2F%2F127.0.0.1%3A%1%2Frozezizud%2FZoziRuva.txt&name=Zo%C3%AB");
// A link the program refuses, different for each `n`.
QString refusedLink(int n)
{
    return QStringLiteral("dorvane:add?url=ftp%3A%2F%2F127.0.0.1%2F%1.txt").arg(n);
}
const QString RefusedText = QStringLiteral("The invitation link was not opened: its address is not an http:// or https:// address.");

// A connection to the local socket at `path` made without waiting: -1 when the socket's queue is
// full (or there is none).
int connectNow(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A line of /proc/PID/status ("VmRSS", "VmHWM"), in KiB.
qint64 statusKiB(qint64 pid, const QByteArray &field)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The descriptors a process holds open.
int descriptors(qint64 pid)
{
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The bare name of a settings file's socket, as a running copy names it.
QString socketBaseName(const QString &file)
{
    const QFileInfo info(file);
    const QString canonical = QDir(QFileInfo(info.absolutePath()).canonicalFilePath()).filePath(info.fileName());
    return QStringLiteral("dorvane-")
        + QString::fromLatin1(QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// Sets an environment variable for as long as it lives, then puts back what was there.
class EnvironmentSet
{
public:
    EnvironmentSet(const char *name, const QByteArray &value)
        : Name(name), Had(qEnvironmentVariableIsSet(name)), Old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentSet()
    {
        if (Had)
            qputenv(Name, Old);
        else
            qunsetenv(Name);
    }
    EnvironmentSet(const EnvironmentSet &) = delete;
    EnvironmentSet &operator=(const EnvironmentSet &) = delete;

private:
    const char *Name;
    bool Had;
    QByteArray Old;
};

// The user another user's files are made for, where the test runs as root.
constexpr uid_t Stranger = 65534;

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    // A second object for the same settings file is not the primary; its request reaches the
    // first, which answers and asks for its window. Another settings file has its own.
    void secondAsksTheFirst()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        QVERIFY(first.primary());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        // The same file named another way is the same installation.
        SingleInstance second(dir.filePath(QStringLiteral("./sub/../settings.ini")));
        QVERIFY(!second.primary());
        QVERIFY(activateAndWait(second));
        QCOMPARE(asked.size(), 1);

        SingleInstance other(dir.filePath(QStringLiteral("other.ini")));
        QVERIFY(other.primary());
        QVERIFY(SingleInstance::serverName(settings) != SingleInstance::serverName(dir.filePath(QStringLiteral("other.ini"))));
    }

    // A lock left by a copy that ended, naming the process id this one has now (Windows gives ids
    // again, and the program's name matches too), is taken over; one this process holds is not.
    void lockNamingThisProcessIsTakenOver()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        const QString lockFile = SingleInstance::lockPath(settings);
        QByteArray left;
        {
            QLockFile lock(lockFile);
            QVERIFY(lock.tryLock(0));
            left = readFile(lockFile);
        }
        QVERIFY(!QFile::exists(lockFile));
        writeFile(lockFile, left);
        SingleInstance first(settings);
        QVERIFY(first.primary());
        SingleInstance second(settings);
        QVERIFY(!second.primary());
        QCOMPARE(second.heldFile(), settings);
    }

    // Every file a start names is a key: another settings file with the same data folder is not
    // the primary, and its request reaches the copy that writes that folder. A start held back
    // keeps none of the locks it took on the way.
    void sharedDataFolderIsOneCopy()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("data/SitesList.txt"));
        SingleInstance first({dir.filePath(QStringLiteral("one/settings.ini")), list});
        QVERIFY(first.primary());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        const QString otherSettings = dir.filePath(QStringLiteral("two/settings.ini"));
        {
            SingleInstance second({otherSettings, list});
            QVERIFY(!second.primary());
            QCOMPARE(second.heldFile(), list);
            QVERIFY(activateAndWait(second));
            QCOMPARE(asked.size(), 1);
        }
        QVERIFY(!QFile::exists(SingleInstance::lockPath(otherSettings)));
        SingleInstance afterwards(otherSettings);
        QVERIFY(afterwards.primary());
    }

    // A link handed to the running copy brings its window forward, hidden in the tray as it was,
    // with the Add Site dialog filled in; only its Ok adds the friend, who is read at once.
    void linkOpensTheFilledInAddSiteDialog()
    {
        Workspace ws;
        HttpFixture web;
        web.putFile(QStringLiteral("rozezizud/ZoziRuva.txt"), "Ip: 203.0.113.9:11676 NickName: Zo\xc3\xab::\r\n");
        TFormMestrel w(ws.config());
        SingleInstance first(ws.path(QStringLiteral("settings.ini")));
        QVERIFY(first.primary());
        connect(&first, &SingleInstance::activationRequested, &w, &TFormMestrel::BringToFront);
        connect(&first, &SingleInstance::linkReceived, &w, &TFormMestrel::OpenInvitation, Qt::QueuedConnection);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.hide();
        Dialogs::clearShown();

        QVERIFY(handOverAndWait(ws.path(QStringLiteral("settings.ini")), Link.arg(web.port())));
        QVERIFY(QTest::qWaitFor([&]() { return w.FormAddSite && w.FormAddSite->isVisible(); }, 10000));
        QVERIFY(w.isVisible());
        TFormAddSite &dialog = *w.FormAddSite;
        QCOMPARE(dialog.EditUrl->text(), web.url(QStringLiteral("/rozezizud/ZoziRuva.txt")));
        QCOMPARE(dialog.LabelInvitation->text(),
                 QStringLiteral("An invitation from Zo\u00eb: Ok adds this address to your friends list."));
        QVERIFY(dialog.LabelInvitation->isVisible());
        QCOMPARE(dialog.LabelInvitation->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.accessibleDescription(), dialog.LabelInvitation->text());
        QVERIFY(dialog.isModal());
        QCOMPARE(w.Sites.size(), 0); // nothing added without the Ok
        QVERIFY(shownTexts().isEmpty());

        QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(w.Sites.size(), 1);
        QCOMPARE(QString::fromStdString(w.Sites.at(0).site), web.url(QStringLiteral("/rozezizud/ZoziRuva.txt")));
        QVERIFY(QTest::qWaitFor([&]() { return w.Sites.at(0).status == "203.0.113.9:11676"; }, 20000));
        // The plain dialog again from the button.
        QVERIFY(!dialog.LabelInvitation->isVisible());

        // The same link again: the dialog says the friend is there already; Cancel adds nothing.
        QVERIFY(handOverAndWait(ws.path(QStringLiteral("settings.ini")), Link.arg(web.port())));
        QVERIFY(QTest::qWaitFor([&]() { return dialog.isVisible(); }, 10000));
        QVERIFY(dialog.LabelInvitation->text().endsWith(QLatin1String(" It is in your list already.")));
        QTest::mouseClick(dialog.ButtonCancel, Qt::LeftButton);
        QCOMPARE(w.Sites.size(), 1);
    }

    // A link that is no good one opens nothing: the window says why. The socket takes no request
    // longer than a link can be.
    void badLinkIsRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        QTest::newRow("ftp address") << QStringLiteral("dorvane:add?url=ftp%3A%2F%2F127.0.0.1%2Fx.txt")
                                     << QStringLiteral("The invitation link was not opened: its address is not an http:// or https:// address.");
        QTest::newRow("control character in the name")
            << QStringLiteral("dorvane:add?url=http%3A%2F%2F127.0.0.1%2Fx.txt&name=a%0Ab")
            << QStringLiteral("The invitation link was not opened: its name holds a control character.");
        QTest::newRow("cut where the socket stops")
            << QStringLiteral("dorvane:add?url=http%3A%2F%2F127.0.0.1%2Fx.txt&name=") + QString(SingleInstance::MaxLinkBytes, QLatin1Char('n'))
            << QStringLiteral("The invitation link was not opened: it is longer than 4096 characters.");
    }

    void badLinkIsRefused()
    {
        QFETCH(QString, link);
        QFETCH(QString, message);
        Workspace ws;
        TFormMestrel w(ws.config());
        SingleInstance first(ws.path(QStringLiteral("settings.ini")));
        connect(&first, &SingleInstance::linkReceived, &w, &TFormMestrel::OpenInvitation, Qt::QueuedConnection);
        w.show();
        Dialogs::clearShown();
        QVERIFY(handOverAndWait(ws.path(QStringLiteral("settings.ini")), link));
        QVERIFY(QTest::qWaitFor([&]() { return !Dialogs::shown().isEmpty(); }, 10000));
        QCOMPARE(shownTexts(), QStringList{message});
        QVERIFY(!w.FormAddSite || !w.FormAddSite->isVisible());
        QCOMPARE(w.Sites.size(), 0);
    }

    void endlessRequestIsCutOff()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        QSignalSpy links(&first, &SingleInstance::linkReceived);
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::serverName(settings));
        QVERIFY(socket.waitForConnected(5000));
        socket.write("open " + QByteArray(64 * 1024, 'A'));
        QVERIFY(QTest::qWaitFor([&]() { return socket.state() == QLocalSocket::UnconnectedState; }, 10000));
        QCOMPARE(links.size(), 0);
    }

    // Links that come while a box or the Add Site dialog is open wait their turn: one box at a
    // time, never one inside another's loop; at most LinksWaiting links wait, the same link
    // again is the one open or waiting, and the rest are told by one line.
    void linksWaitTheirTurn()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        const QString settings = ws.path(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        connect(&first, &SingleInstance::activationRequested, &w, &TFormMestrel::BringToFront);
        connect(&first, &SingleInstance::linkReceived, &w, &TFormMestrel::OpenInvitation, Qt::QueuedConnection);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Dialogs::clearShown();

        // Twelve links, the fourth a good one, then the first three again.
        QStringList links;
        for (int i = 0; i < 12; ++i)
            links << (i == 3 ? Link.arg(closedPort()) : refusedLink(i));
        const QStringList sent = links + links.mid(0, 3);
        const SingleInstance second(settings);
        std::atomic<int> answered{0};
        std::atomic<bool> done{false};
        // The first box stays open until every link has come, as a person reading it would.
        bool firstShown = false;
        QList<bool> dialogOpen;
        Dialogs::setHoldMs(50);
        Dialogs::setOnShow([&](const Dialogs::Shown &) {
            dialogOpen << (w.FormAddSite && w.FormAddSite->isVisible());
            if (!std::exchange(firstShown, true))
                QVERIFY(QTest::qWaitFor([&]() { return done.load(); }, 60000));
        });
        std::thread sending([&]() {
            for (const QString &link : sent)
                answered += second.handOver(link, 10000) ? 1 : 0;
            done = true;
        });
        const auto cleanup = qScopeGuard([&]() {
            sending.join();
            Dialogs::setOnShow({});
            Dialogs::setHoldMs(0);
        });
        // Three refusals, then the Add Site dialog with no box open, then the fifth link.
        QVERIFY(QTest::qWaitFor([&]() { return w.FormAddSite && w.FormAddSite->isVisible(); }, 60000));
        QCOMPARE(Dialogs::shown().size(), 3);
        QCOMPARE(Dialogs::openNow(), 0);
        QTest::qWait(300);
        QCOMPARE(Dialogs::shown().size(), 3); // nothing opens over the dialog
        QTest::mouseClick(w.FormAddSite->ButtonCancel, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&]() { return Dialogs::shown().size() == 5 && Dialogs::shown().last().closedAtMs >= 0; },
                                20000));
        QTest::qWait(300);
        QVERIFY(done);
        QCOMPARE(answered.load(), int(sent.size()));
        const size_t dropped = links.size() - 1 - TFormMestrel::LinksWaiting;
        QCOMPARE(shownTexts(), (QStringList{RefusedText, RefusedText, RefusedText, RefusedText,
                                            TFormMestrel::invitationsDropped(dropped)}));
        QCOMPARE(TFormMestrel::invitationsDropped(dropped),
                 QStringLiteral("7 more invitation links came while others were waiting, and were not opened."));
        const QList<Dialogs::Shown> boxes = Dialogs::shown();
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            QCOMPARE(boxes.at(i).alsoOpen, 0);
            if (i > 0)
                QVERIFY(boxes.at(i).shownAtMs >= boxes.at(i - 1).closedAtMs);
        }
        QCOMPARE(dialogOpen, QList<bool>(boxes.size(), false));
        QCOMPARE(w.Sites.size(), 0);
    }

    // Requests beyond a burst are read at the socket's pace, however fast they come.
    void requestsAreReadAtAPace()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        QElapsedTimer clock;
        QList<qint64> at;
        connect(&first, &SingleInstance::activationRequested, this, [&]() { at << clock.elapsed(); });
        const SingleInstance second(settings);
        constexpr int Rate = SingleInstance::RequestsPerSecond;
        constexpr int Requests = 3 * Rate;
        std::atomic<int> answered{0};
        std::atomic<bool> done{false};
        clock.start();
        std::thread asking([&]() {
            for (int i = 0; i < Requests; ++i)
                answered += second.activateRunning(10000) ? 1 : 0;
            done = true;
        });
        const bool finished = QTest::qWaitFor([&]() { return done.load(); }, 60000);
        asking.join();
        QVERIFY(finished);
        QCOMPARE(answered.load(), Requests);
        QCOMPARE(at.size(), Requests);
        for (int i = Rate; i < Requests; ++i)
            QVERIFY2(at.at(i) - at.first() >= (i - Rate + 1) * 1000 / Rate - 5,
                     qPrintable(QStringLiteral("request %1 read %2 ms after the first").arg(i).arg(at.at(i) - at.first())));
    }

    // A connection that sends no whole request is closed after ClientWaitMs, not before; the
    // socket then answers the next start.
    void idleClientsAreClosed()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < SingleInstance::MaxClients; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(SingleInstance::serverName(settings));
            QVERIFY(idle.back()->waitForConnected(5000));
        }
        idle.back()->write("open QUJD"); // half a request
        QVERIFY(idle.back()->waitForBytesWritten(5000));
        qint64 firstClosed = -1;
        const auto closed = [&]() {
            int count = 0;
            for (const auto &socket : idle)
                count += socket->state() == QLocalSocket::UnconnectedState ? 1 : 0;
            if (count > 0 && firstClosed < 0)
                firstClosed = clock.elapsed();
            return count;
        };
        QVERIFY(QTest::qWaitFor([&]() { return closed() == SingleInstance::MaxClients; }, SingleInstance::ClientWaitMs + 10000));
        // (Qt's coarse timers may fire up to 5% early.)
        QVERIFY2(firstClosed >= SingleInstance::ClientWaitMs * 9 / 10, qPrintable(QString::number(firstClosed)));
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        const SingleInstance second(settings);
        QVERIFY(activateAndWait(second));
        QCOMPARE(asked.size(), 1);
    }

    // Where the sockets live: the session's runtime folder when only its user can enter it,
    // else a folder of his own in the temporary folder, made 0700; a name there that is not his
    // folder is never used.
    void socketPlace_data()
    {
        QTest::addColumn<QString>("runtime");  // "": unset; "relative"; else the folder's mode
        QTest::addColumn<QString>("fallback"); // "": absent; "file", "link"; else the folder's mode
        QTest::addColumn<QString>("where");    // "runtime", "fallback", or "" with the problem
        QTest::addColumn<QString>("problem");
        QTest::newRow("runtime folder") << "0700" << "" << "runtime" << "";
        QTest::newRow("runtime folder open to others") << "0755" << "" << "fallback" << "";
        QTest::newRow("runtime folder of another user") << "stranger" << "" << "fallback" << "";
        QTest::newRow("no runtime folder") << "" << "" << "fallback" << "";
        QTest::newRow("runtime folder not absolute") << "relative" << "" << "fallback" << "";
        QTest::newRow("own folder there already") << "" << "0700" << "fallback" << "";
        QTest::newRow("own folder open to others") << "" << "0755" << "" << "is open to other users";
        QTest::newRow("a file in its place") << "" << "file" << "" << "is not a folder";
        QTest::newRow("a link in its place") << "" << "link" << "" << "is not a folder";
        QTest::newRow("another user's folder") << "" << "stranger" << "" << "belongs to another user";
    }

    void socketPlace()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, fallback);
        QFETCH(QString, where);
        QFETCH(QString, problem);
        if ((runtime == QLatin1String("stranger") || fallback == QLatin1String("stranger")) && ::geteuid() != 0)
            QSKIP("needs root, to give a folder to another user");
        QTemporaryDir dir;
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        const QString run = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(tmp));
        const auto folder = [](const QString &path, const QString &how) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), how == QLatin1String("0755") ? 0755 : 0700) == 0);
            if (how == QLatin1String("stranger"))
                QVERIFY(::chown(QFile::encodeName(path).constData(), Stranger, Stranger) == 0);
        };
        if (!runtime.isEmpty() && runtime != QLatin1String("relative"))
            folder(run, runtime);
        const QString own = QDir(tmp).filePath(QStringLiteral("dorvane-%1").arg(::geteuid()));
        if (fallback == QLatin1String("file")) {
            writeFile(own, "x");
        } else if (fallback == QLatin1String("link")) {
            folder(dir.filePath(QStringLiteral("elsewhere")), QStringLiteral("0700"));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), own));
        } else if (!fallback.isEmpty()) {
            folder(own, fallback);
        }
        const EnvironmentSet tmpdir("TMPDIR", QFile::encodeName(tmp));
        const EnvironmentSet session("XDG_RUNTIME_DIR", runtime.isEmpty()              ? QByteArray()
                                                        : runtime == QLatin1String("relative") ? QByteArray("run")
                                                                                               : QFile::encodeName(run));

        const SocketPlace::Place place = SocketPlace::of(QStringLiteral("dorvane-x"));
        if (where.isEmpty()) {
            QCOMPARE(place.fullName, QString());
            QVERIFY2(place.problem.contains(problem) && place.problem.contains(own), qPrintable(place.problem));
            // A running copy says so and listens nowhere; a later start talks to no one.
            const QString settings = dir.filePath(QStringLiteral("settings.ini"));
            SingleInstance first(settings);
            QVERIFY(first.primary());
            QCOMPARE(first.problem(), place.problem);
            QCOMPARE(SingleInstance::serverName(settings), QString());
            const SingleInstance second(settings);
            QVERIFY(!second.primary());
            QVERIFY(!second.activateRunning(500));
            QCOMPARE(second.problem(), place.problem);
            return;
        }
        QCOMPARE(place.problem, QString());
        QCOMPARE(place.fullName, QDir(where == QLatin1String("runtime") ? run : own).filePath(QStringLiteral("dorvane-x")));
        struct stat status {};
        QVERIFY(::lstat(QFile::encodeName(QFileInfo(place.fullName).path()).constData(), &status) == 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, ::geteuid());
        if (where == QLatin1String("fallback"))
            QCOMPARE(status.st_mode & 0777, mode_t(0700));
        // A copy listens there, and another start reaches it.
        const QString settings = dir.filePath(QStringLiteral("settings.ini"));
        SingleInstance first(settings);
        QCOMPARE(first.problem(), QString());
        QCOMPARE(QFileInfo(SingleInstance::serverName(settings)).path(), QFileInfo(place.fullName).path());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        const SingleInstance second(settings);
        QVERIFY(activateAndWait(second));
    }

    // What is at a socket's name is talked to only when it is the user's own socket.
    void strangerAtTheName()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("s"));
        QCOMPARE(SocketPlace::stranger(name), std::nullopt);
        writeFile(name, "x");
        QVERIFY(SocketPlace::stranger(name).value_or(QString()).endsWith(QLatin1String("is not a socket")));
        QFile::remove(name);
        QLocalServer server;
        QVERIFY(server.listen(name));
        QCOMPARE(SocketPlace::stranger(name), std::nullopt);
        if (::geteuid() != 0)
            QSKIP("needs root, to give a socket to another user");
        QVERIFY(::lchown(QFile::encodeName(name).constData(), Stranger, Stranger) == 0);
        QVERIFY(SocketPlace::stranger(name).value_or(QString()).endsWith(QLatin1String("belongs to another user")));
    }

    // A first start with a link opens the dialog once the window is shown.
    void linkAtStartOpensOnceShown()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        w.OpenInvitation(QStringLiteral("dorvane:add?url=http%3A%2F%2F127.0.0.1%3A9%2Fa.txt&name=Bob"));
        QTest::qWait(100);
        QVERIFY(!w.FormAddSite || !w.FormAddSite->isVisible());
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return w.FormAddSite && w.FormAddSite->isVisible(); }, 10000));
        QCOMPARE(w.FormAddSite->EditUrl->text(), QStringLiteral("http://127.0.0.1:9/a.txt"));
        QCOMPARE(w.Sites.size(), 0);
    }

    // The window asked to come forward is shown, also from the tray, and raised.
    void windowComesForward()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.hide(); // as when it went into the tray
        QVERIFY(!w.isVisible());
        w.BringToFront();
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMinimized());
        w.showMinimized();
        w.BringToFront();
        QVERIFY(QTest::qWaitFor([&]() { return !w.isMinimized(); }, 5000));
        // A box open over the window keeps the keyboard: another start's request does not take
        // it to the window the box blocks.
        QDialog box(&w);
        box.open();
        QVERIFY(QTest::qWaitFor([&]() { return QApplication::activeWindow() == &box; }, 5000));
        w.BringToFront();
        QTest::qWait(300);
        QCOMPARE(QApplication::activeWindow(), &box);
    }

    // The real program: a second start of the same installation, with or without an invitation
    // link, ends with status 0 at once and changes no file; the first runs on.
    void secondStartOfOneInstallation_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("plain") << QStringList();
        QTest::newRow("with an invitation link") << QStringList{Link.arg(closedPort())};
    }

    void secondStartOfOneInstallation()
    {
        QFETCH(QStringList, arguments);
        const ProgramCopy copy;
        prepare(copy);
        auto first = copy.start();
        QVERIFY(waitUntilRunning(copy));
        QTest::qWait(500);
        const QStringList before = snapshot(copy.path(QString()));

        auto second = copy.start(arguments);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(snapshot(copy.path(QString())), before);
        QCOMPARE(first->state(), QProcess::Running);

        // The first still ends as it should.
        QCOMPARE(endedBySigterm(*first), QString());
    }

    // Two installations in two folders run side by side.
    void twoInstallationsRunSideBySide()
    {
        const ProgramCopy one;
        const ProgramCopy two;
        prepare(one);
        prepare(two);
        auto first = one.start();
        auto second = two.start();
        QVERIFY(waitUntilRunning(one));
        QVERIFY(waitUntilRunning(two));
        QTest::qWait(1000);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(second->state(), QProcess::Running);
        for (QProcess *process : {first.get(), second.get()}) {
            QCOMPARE(endedBySigterm(*process), QString());
        }
    }

    // Two installations writing one data folder (both started from the menu, or from one current
    // directory) are one copy: the second brings the first forward, ends with status 0, and
    // leaves the folder's files as they were.
    void twoInstallationsShareOneDataFolder_data()
    {
        QTest::addColumn<bool>("userData");
        QTest::newRow("--user-data, one data home") << true;
        QTest::newRow("one current directory") << false;
    }

    void twoInstallationsShareOneDataFolder()
    {
        QFETCH(bool, userData);
        const ProgramCopy one;
        const ProgramCopy two;
        prepare(one);
        prepare(two);
        QProcessEnvironment shared;
        shared.insert(QStringLiteral("XDG_DATA_HOME"), one.path(QStringLiteral("home/.local/share")));
        const QString folder = userData ? one.path(QStringLiteral("home/.local/share/dorvane")) : one.path(QStringLiteral("cwd"));
        const QStringList arguments = userData ? QStringList{QStringLiteral("--user-data")} : QStringList{};
        if (userData) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::copy(one.sitesList(), QDir(folder).filePath(QStringLiteral("SitesList.txt"))));
        }
        auto first = one.start(arguments, QStringLiteral("offscreen"), one.path(QStringLiteral("cwd")), shared);
        QVERIFY(waitUntilRunning(one));
        QVERIFY(QTest::qWaitFor([&]() { return QFile::exists(QDir(folder).filePath(QStringLiteral("SitesList.txt.lock"))); }, 10000));
        QTest::qWait(500);
        const QStringList before = snapshot(folder);

        auto second = two.start(arguments, QStringLiteral("offscreen"), one.path(QStringLiteral("cwd")), shared);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(snapshot(folder), before);
        QVERIFY(!QFile::exists(SingleInstance::lockPath(two.settings())));
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(endedBySigterm(*first), QString());
    }

    // A copy that crashed leaves its lock and socket behind; the next start takes them over,
    // and a start after that is again the second one.
    void lockLeftByACrashIsTakenOver()
    {
        const ProgramCopy copy;
        prepare(copy);
        auto crashed = copy.start();
        QVERIFY(waitUntilRunning(copy));
        crashed->kill();
        QVERIFY(crashed->waitForFinished(10000));
        QVERIFY(QFile::exists(SingleInstance::lockPath(copy.settings())));

        auto next = copy.start();
        QVERIFY(waitUntilRunning(copy));
        QTest::qWait(1000);
        QCOMPARE(next->state(), QProcess::Running);
        auto again = copy.start();
        QVERIFY(again->waitForFinished(20000));
        QCOMPARE(again->exitCode(), 0);
        QCOMPARE(next->state(), QProcess::Running);
        QCOMPARE(endedBySigterm(*next), QString());
    }

    // A second start checks its link itself: a refused one is said in its own process, which
    // ends with status 3 and hands nothing over. Of a dozen at once, one shows its error report
    // (while it is open, the others only say it on standard error); the running copy stays, and
    // no file changes.
    void refusedLinksEndTheSecondStarts()
    {
        const ProgramCopy copy;
        prepare(copy);
        auto first = copy.start();
        QVERIFY(waitUntilRunning(copy));
        QTest::qWait(500);
        const QStringList before = snapshot(copy.path(QString()));

        std::vector<std::unique_ptr<QProcess>> seconds;
        for (int i = 0; i < 12; ++i)
            seconds.push_back(copy.start({refusedLink(i)}));
        const auto ended = [&]() {
            return std::count_if(seconds.begin(), seconds.end(),
                                 [](const auto &p) { return p->state() == QProcess::NotRunning; });
        };
        QVERIFY(QTest::qWaitFor([&]() { return ended() == 11; }, 60000));
        QTest::qWait(1000);
        QCOMPARE(ended(), 11);
        const QByteArray said = "dorvane: " + RefusedText.toUtf8() + '\n';
        for (const auto &second : seconds) {
            if (second->state() == QProcess::NotRunning) {
                QCOMPARE(second->exitStatus(), QProcess::NormalExit);
                QCOMPARE(second->exitCode(), 3);
                QVERIFY(second->readAllStandardError().contains(said));
                continue;
            }
            // The one whose box is open has said it too.
            QByteArray err;
            QVERIFY(QTest::qWaitFor([&]() { return (err += second->readAllStandardError()).contains(said); }, 10000));
            second->kill();
            QVERIFY(second->waitForFinished(10000));
        }
        QCOMPARE(snapshot(copy.path(QString())), before);
        QCOMPARE(first->state(), QProcess::Running);
        // The running copy still answers a good link.
        auto good = copy.start({Link.arg(closedPort())});
        QVERIFY(good->waitForFinished(20000));
        QCOMPARE(good->exitCode(), 0);
        QCOMPARE(endedBySigterm(*first), QString());
    }

    // Thousands of requests and idle connections on the socket: the program holds a bounded
    // number of connections, neither grows without bound nor ends, answers a start afterwards,
    // and ends as it should.
    void floodNeitherGrowsNorEndsTheProgram()
    {
        const ProgramCopy copy;
        prepare(copy);
        auto program = copy.start();
        QVERIFY(waitUntilRunning(copy));
        QTest::qWait(1500);
        const qint64 pid = program->processId();
        const qint64 residentBefore = statusKiB(pid, "VmRSS");
        const int descriptorsBefore = descriptors(pid);
        const QByteArray path = QFile::encodeName(SingleInstance::serverName(copy.settings()));

        // Idle connections, as many as the socket takes.
        std::vector<int> idle;
        for (int i = 0; i < 3000; ++i) {
            if (const int fd = connectNow(path); fd >= 0)
                idle.push_back(fd);
        }
        QTest::qWait(500);
        const int descriptorsIdle = descriptors(pid);
        for (const int fd : idle)
            ::close(fd);

        // Requests with links it refuses, as fast as the socket takes them, for six seconds.
        std::vector<std::pair<int, qint64>> open; // descriptor, when sent
        int attempts = 0;
        int sent = 0;
        QElapsedTimer clock;
        clock.start();
        // Connections answered, closed or a second old are let go.
        const auto sweep = [&]() {
            std::vector<pollfd> polled;
            for (const auto &connection : open)
                polled.push_back(pollfd{connection.first, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 0);
            std::vector<std::pair<int, qint64>> kept;
            for (size_t i = 0; i < open.size(); ++i) {
                if (polled[i].revents == 0 && clock.elapsed() - open[i].second < 1000)
                    kept.push_back(open[i]);
                else
                    ::close(open[i].first);
            }
            open = std::move(kept);
        };
        while (clock.elapsed() < 6000 && program->state() == QProcess::Running) {
            ++attempts;
            const int fd = connectNow(path);
            if (fd >= 0) {
                const QByteArray request = "open " + refusedLink(sent).toUtf8().toBase64() + '\n';
                if (::write(fd, request.constData(), request.size()) == request.size())
                    ++sent;
                open.emplace_back(fd, clock.elapsed());
            }
            if (fd < 0 || open.size() >= 256)
                sweep();
            if (fd < 0)
                QThread::usleep(200);
        }
        for (const auto &connection : open)
            ::close(connection.first);
        const qint64 peak = statusKiB(pid, "VmHWM");
        qInfo("%d connections tried, %d requests sent; %d descriptors before, %d with %zu idle connections; "
              "%lld KiB resident before, peak %lld KiB",
              attempts, sent, descriptorsBefore, descriptorsIdle, idle.size(), residentBefore, peak);
        QCOMPARE(program->state(), QProcess::Running);
        QVERIFY2(descriptorsIdle - descriptorsBefore <= SingleInstance::MaxClients + 8,
                 qPrintable(QStringLiteral("%1 descriptors more").arg(descriptorsIdle - descriptorsBefore)));
        QVERIFY2(peak - residentBefore < 64 * 1024, qPrintable(QStringLiteral("%1 KiB more").arg(peak - residentBefore)));

        auto second = copy.start({Link.arg(closedPort())});
        QVERIFY(second->waitForFinished(30000));
        QVERIFY2(second->exitCode() == 0, second->readAllStandardError().constData());
        QCOMPARE(program->state(), QProcess::Running);
        QCOMPARE(endedBySigterm(*program), QString());
    }

    // Another local user takes first the names where the user's program would listen, in the
    // temporary folder (no XDG_RUNTIME_DIR): the running copy says it cannot be reached, and the
    // user's second start never talks to the other user's socket.
    void anotherUsersNamesAreNeverTalkedTo()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to run the program and another user's socket under two other users");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        constexpr uid_t User = 65534;     // the user who runs the program
        constexpr uid_t Squatter = 65533; // the other user
        QTemporaryDir sharedTmp;
        QVERIFY(::chmod(QFile::encodeName(sharedTmp.path()).constData(), 01777) == 0);
        const ProgramCopy copy;
        prepare(copy);
        QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(User), copy.path(QString())}) == 0);

        // The names this user's copy listens at: in his own folder there, and the folder's
        // place itself taken; and the bare name of old in the temporary folder.
        const QString folder = QDir(sharedTmp.path()).filePath(QStringLiteral("dorvane-%1").arg(User));
        const QString base = socketBaseName(copy.settings());
        const QString record = QDir(sharedTmp.path()).filePath(QStringLiteral("taken.txt"));
        const QString script = QString::fromUtf8(readFile(QDir(fixturesDir()).filePath(QStringLiteral("socket_squatter.py"))));
        QProcess squatter;
        squatter.start(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=%1").arg(Squatter), QStringLiteral("--regid=%1").arg(Squatter),
                        QStringLiteral("--clear-groups"), python(), QStringLiteral("-c"), script, record, folder,
                        QDir(folder).filePath(base),
                        QDir(sharedTmp.path()).filePath(QStringLiteral("dorvane-%1-%2").arg(User).arg(base.mid(8)))});
        const auto stop = qScopeGuard([&]() {
            squatter.kill();
            squatter.waitForFinished(5000);
        });
        QVERIFY(squatter.waitForReadyRead(10000));
        QCOMPARE(squatter.readLine().trimmed(), QByteArray("ready"));

        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TMPDIR"), sharedTmp.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
        const QStringList asUser{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(User),
                                 QStringLiteral("--regid=%1").arg(User), QStringLiteral("--clear-groups")};
        auto first = copy.start({}, QStringLiteral("offscreen"), {}, environment, asUser);
        QVERIFY(QTest::qWaitFor([&]() { return QFile::exists(SingleInstance::lockPath(copy.settings())); }, 30000));
        QTest::qWait(1000);
        auto second = copy.start({Link.arg(closedPort())}, QStringLiteral("offscreen"), {}, environment, asUser);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(readFile(record), QByteArray()); // nothing handed to the other user
        QCOMPARE(second->exitCode(), 1);
        const QString why = QStringLiteral("the folder \"%1\" belongs to another user").arg(folder);
        QVERIFY2(QString::fromLocal8Bit(second->readAllStandardError()).contains(QStringLiteral("but cannot be reached: ") + why),
                 qPrintable(why));
        // The running copy said why others cannot reach it.
        QByteArray err;
        QVERIFY2(QTest::qWaitFor([&]() { return QString::fromLocal8Bit(err += first->readAllStandardError()).contains(why); }, 10000),
                 err.constData());
        QVERIFY(err.contains("Other starts of Dorvane cannot reach this one"));
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(endedBySigterm(*first), QString());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
