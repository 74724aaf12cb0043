// One running copy per installation: the lock and the local socket on their own, then the real
// program started twice from one installation (the second brings the first forward and ends
// without touching a file), from two installations (both run), and after a crash.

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
