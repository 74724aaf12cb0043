// The Linux programs a Windows test runs under Wine, through the host runner
// (tests/support/HostProcess.h): started, fed, read, waited for and stopped with QProcess's calls;
// Windows paths reaching them as Linux paths. Built for Windows only.
#include "HostProcess.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace TestSupport;

class TestHostProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString missing = hostProgramsMissing();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void inputOutputAndExitCode()
    {
        HostProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("read line; echo \"got $line\"; echo err >&2; exit 7")});
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(process.processId() > 0);
        process.write("hello\n");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 7);
        QCOMPARE(process.readAll(), QByteArray("got hello\nerr\n"));
        QCOMPARE(process.state(), QProcess::NotRunning);
    }

    void separateChannels()
    {
        HostProcess process;
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")});
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("out\n"));
        QCOMPARE(process.readAllStandardError(), QByteArray("err\n"));
    }

    // A program that ends at once: its end comes with its start, in one read, and is still
    // reported by the wait for it.
    void endWithTheStart()
    {
        HostProcess process;
        process.start(QStringLiteral("/bin/echo"), {QStringLiteral("quick")});
        QThread::msleep(500);
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAll(), QByteArray("quick\n"));
        QVERIFY(!process.waitForFinished(100));
    }

    // The end read in while the test was writing (the program ended between its start and the
    // close of its input, and the runner's last frames came in with the write's wait) is what the
    // wait for the end finds: it does not wait for more from the runner, which sends nothing more.
    void endReadWhileWriting()
    {
        HostProcess process;
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line; echo \"got $line\"")});
        QVERIFY(process.waitForStarted(10000));
        process.write("hello\n");
        // The program answers and ends; its output and its end wait at the runner's end of the
        // connection, and the close below reads them in.
        QThread::msleep(1000);
        process.closeWriteChannel();
        QElapsedTimer waited;
        waited.start();
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(waited.elapsed() < 15000, qPrintable(QStringLiteral("waited %1 ms for an end already read").arg(waited.elapsed())));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAll(), QByteArray("got hello\n"));
    }

    void killed()
    {
        HostProcess process;
        process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(process.waitForStarted(10000));
        QCOMPARE(process.state(), QProcess::Running);
        process.kill();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    // One left running is stopped when its HostProcess goes.
    void stoppedWithItsObject()
    {
        qint64 pid = 0;
        {
            HostProcess process;
            process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
            QVERIFY(process.waitForStarted(10000));
            pid = process.processId();
        }
        HostProcess check;
        QVERIFY(QTest::qWaitFor(
            [&]() {
                check.start(QStringLiteral("/bin/kill"), {QStringLiteral("-0"), QString::number(pid)});
                return check.waitForStarted(10000) && check.waitForFinished(10000) && check.exitCode() != 0;
            },
            10000));
    }

    void cannotStart()
    {
        HostProcess process;
        process.start(QStringLiteral("/nonexistent/program"), {});
        QVERIFY(!process.waitForStarted(10000));
        QCOMPARE(process.state(), QProcess::NotRunning);
    }

    // A file written here is read there under the path hostPath() gives, in an argument or in the
    // working folder; a Linux file is read here under the path hostFile() gives.
    void paths()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("note.txt")), "written on Windows\n");
        HostProcess cat;
        cat.start(QStringLiteral("/bin/cat"), {dir.filePath(QStringLiteral("note.txt"))});
        QVERIFY(cat.waitForStarted(10000));
        QVERIFY(cat.waitForFinished(10000));
        QCOMPARE(cat.readAll(), QByteArray("written on Windows\n"));

        HostProcess pwd;
        pwd.setWorkingDirectory(dir.path());
        pwd.start(QStringLiteral("/bin/pwd"), {QStringLiteral("-P")});
        QVERIFY(pwd.waitForStarted(10000));
        QVERIFY(pwd.waitForFinished(10000));
        QVERIFY(hostPath(dir.path()).startsWith(QLatin1Char('/')));
        QCOMPARE(QString::fromLocal8Bit(pwd.readAll().trimmed()), hostPath(dir.path()));

        QVERIFY(readFile(hostFile(QStringLiteral("/etc/passwd"))).startsWith("root:"));
    }

    void programs()
    {
        QVERIFY(hostProgram(QStringLiteral("sh")).endsWith(QStringLiteral("/sh")));
        QVERIFY(hostProgram(QStringLiteral("no-such-program-here")).isEmpty());
    }

    // The Python fixtures through ServerProcess: the port on the first line, the files in a
    // Windows folder.
    void fixture()
    {
        FtpFixture ftp;
        QVERIFY(ftp.port() > 0);
        HttpFixture http;
        http.putFile(QStringLiteral("friend.txt"), "record\n");
        QVERIFY(http.port() > 0);
    }
};

QTEST_GUILESS_MAIN(TestHostProcess)
#include "tst_hostprocess.moc"
