// One running copy per installation and per data folder: the locks and the local sockets on their
// own, then the real program started twice from one installation (the second brings the first
// forward and ends without touching a file), from two installations (both run), from two
// installations writing one data folder (one copy), and after a crash.

#include "ProgramCopy.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/SingleInstance.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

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
    writeFile(copy.settings(), "[Network]\r\nWanIpService1=" + nowhere + "\r\nWanIpService2=" + nowhere
                                   + "\r\nVersionHost=" + nowhere + "\r\n\r\n");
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
        std::atomic<int> answered{-1};
        std::thread asking([&]() { answered = second.activateRunning(10000) ? 1 : 0; });
        QVERIFY(QTest::qWaitFor([&]() { return answered >= 0; }, 20000));
        asking.join();
        QCOMPARE(answered.load(), 1);
        QCOMPARE(asked.size(), 1);

        SingleInstance other(dir.filePath(QStringLiteral("other.ini")));
        QVERIFY(other.primary());
        QVERIFY(SingleInstance::serverName(settings) != SingleInstance::serverName(dir.filePath(QStringLiteral("other.ini"))));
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
            std::atomic<int> answered{-1};
            std::thread asking([&]() { answered = second.activateRunning(10000) ? 1 : 0; });
            QVERIFY(QTest::qWaitFor([&]() { return answered >= 0; }, 20000));
            asking.join();
            QCOMPARE(answered.load(), 1);
            QCOMPARE(asked.size(), 1);
        }
        QVERIFY(!QFile::exists(SingleInstance::lockPath(otherSettings)));
        SingleInstance afterwards(otherSettings);
        QVERIFY(afterwards.primary());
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
    }

    // The real program: a second start of the same installation ends with status 0 at once and
    // changes no file; the first runs on.
    void secondStartOfOneInstallation()
    {
        const ProgramCopy copy;
        prepare(copy);
        auto first = copy.start();
        QVERIFY(waitUntilRunning(copy));
        QTest::qWait(500);
        const QStringList before = snapshot(copy.path(QString()));

        auto second = copy.start();
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(snapshot(copy.path(QString())), before);
        QCOMPARE(first->state(), QProcess::Running);

        // The first still ends as it should.
        ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 0);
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
            ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
            QVERIFY(process->waitForFinished(30000));
            QCOMPARE(process->exitCode(), 0);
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
        ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 0);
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
        ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
        QVERIFY(next->waitForFinished(30000));
        QCOMPARE(next->exitCode(), 0);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
