// Finding Rozezizud's window by its title and asking it to close, on a private X server (Xvfb)
// that the test starts itself; skipped where there is no Xvfb.

#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Shell.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace {

// The near misses tried below are each one small change away from this title, so a new value here
// needs new ones there.
const QString Title = QStringLiteral("RozeZizud v1.64");

// An X server of its own on a display number it picks itself (-displayfd), so tests running side
// by side never meet.
class VirtualDisplay
{
public:
    // Each way of failing returns early or leaves Name empty, and the tests read an empty name as
    // a reason to skip.
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        // Descriptor 1 is the server's standard output, so the chosen display number arrives
        // through the pipe QProcess reads.
        Server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("640x480x24")});
        if (!Server.waitForStarted(10000))
            return;
        QByteArray out;
        // The number may come in pieces, and only the newline proves it whole: stopping at "1" of
        // "12\n" would name another display. Waits at most 100 times 100 ms, about 10 s.
        for (int i = 0; i < 100 && !out.contains('\n'); ++i) {
            Server.waitForReadyRead(100);
            out += Server.readAllStandardOutput();
        }
        bool ok = false;
        // "12\n" becomes 12 and then ":12"; no output at all fails the conversion and leaves Name
        // empty.
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            Name = QStringLiteral(":%1").arg(number);
    }
    ~VirtualDisplay()
    {
        Server.terminate();
        if (!Server.waitForFinished(5000)) {
            Server.kill();
            Server.waitForFinished(5000);
        }
    }
    // ":N", or empty when no server could be started.
    QString name() const { return Name; }

private:
    QProcess Server;
    QString Name;
};

// One stand-in Rozezizud showing its window on `display`.
class RunningRozezizud
{
public:
    RunningRozezizud(const QString &display, const QString &record)
    {
        // A copy for the child alone; the test's own DISPLAY stays as it is.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ROZEZIZUD_STANDIN_RECORD"), record);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        Process.setProcessEnvironment(env);
        Process.start(QStringLiteral(DORVANE_ROZEZIZUD_STANDIN), {QStringLiteral("/old")});
        Record = record;
    }
    ~RunningRozezizud()
    {
        // Still running here when a failed check left the test early.
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    bool waitShown() const
    {
        return QTest::qWaitFor([&]() { return readFile(Record).contains("shown\n"); }, 20000);
    }
    bool waitClosed()
    {
        return Process.waitForFinished(20000) && readFile(Record).contains("closed\n");
    }
    bool running() const { return Process.state() == QProcess::Running; }

private:
    QProcess Process;
    QString Record;
};

} // namespace

class TestWindowFinder : public QObject
{
    Q_OBJECT

    std::unique_ptr<VirtualDisplay> Display;
    QByteArray OldDisplay;

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        OldDisplay = qgetenv("DISPLAY");
    }

    // Runs after each test, failed or skipped ones too, so a changed DISPLAY never reaches the
    // next test.
    void cleanup()
    {
        if (OldDisplay.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", OldDisplay);
    }

    void cleanupTestCase() { Display.reset(); }

    void noDisplayNothingToSearch()
    {
        qunsetenv("DISPLAY");
        QVERIFY(!Shell::closeWindowByTitle(Title));
    }

    void displayThatCannotBeOpened()
    {
        qputenv("DISPLAY", ":65000");
        QVERIFY(!Shell::closeWindowByTitle(Title));
    }

    // Only a window titled exactly so is found, and it closes when asked.
    void closesTheWindowWithThatTitle()
    {
        // Kept in the member because the next test uses the same server; Qt Test runs the slots in
        // the order they are declared.
        Display = std::make_unique<VirtualDisplay>();
        if (Display->name().isEmpty())
            QSKIP("no Xvfb to run an X server");
        QTemporaryDir dir;
        RunningRozezizud rozezizud(Display->name(), dir.filePath(QStringLiteral("record.txt")));
        QVERIFY2(rozezizud.waitShown(), "the stand-in did not show its window");
        // The search runs in this process, so its own DISPLAY has to name the private server as
        // well.
        qputenv("DISPLAY", Display->name().toLocal8Bit());
        QVERIFY(!Shell::closeWindowByTitle(QStringLiteral("RozeZizud v1.6")));
        QVERIFY(!Shell::closeWindowByTitle(QStringLiteral("rozezizud v1.64")));
        QVERIFY(!Shell::closeWindowByTitle(QStringLiteral("RozeZizud v1.64 ")));
        QVERIFY(rozezizud.running());
        QVERIFY(Shell::closeWindowByTitle(Title));
        QVERIFY2(rozezizud.waitClosed(), "the window did not close");
        QVERIFY(!Shell::closeWindowByTitle(Title));
    }

    // The whole call: the running Rozezizud goes away, the new one starts with the friend.
    void callReplacesTheRunningRozezizud()
    {
        if (!Display || Display->name().isEmpty())
            QSKIP("no Xvfb to run an X server");
        QTemporaryDir dir;
        RunningRozezizud old(Display->name(), dir.filePath(QStringLiteral("old.txt")));
        QVERIFY(old.waitShown());
        qputenv("DISPLAY", Display->name().toLocal8Bit());
        const QString record = dir.filePath(QStringLiteral("new.txt"));
        qputenv("ROZEZIZUD_STANDIN_RECORD", QFile::encodeName(record));

        Workspace ws;
        TFormMestrel w(ws.config());
        w.EditRozezizudPath->setText(QStringLiteral(DORVANE_ROZEZIZUD_STANDIN));
        w.Sites.append("http://f.example/z.txt", "ann", "10.0.0.5:11676");
        w.SetItemIndex(0);
        Dialogs::clearShown();
        w.ButtonCall->click();
        // The new one starts after the call's pause, with the record named here.
        QVERIFY(old.waitClosed());
        QVERIFY(QTest::qWaitFor([&]() { return readFile(record).contains("end\n"); }, 20000));
        qunsetenv("ROZEZIZUD_STANDIN_RECORD");
        QCOMPARE(readFile(record), QByteArray("args\n/call:10.0.0.5:11676\nend\n"));
        QCOMPARE(Dialogs::shown().size(), 0);
    }
};

QTEST_MAIN(TestWindowFinder)
#include "tst_windowfinder.moc"
