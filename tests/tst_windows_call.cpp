// Windows only: the call as the shell and the user functions make it, against the Windows
// stand-in for Rozezizud (tests/rozezizud_standin_win.cpp, which records its parameters, its show
// command and every WM_DESTROY it receives). A Rozezizud running under the title "RozeZizud v1.64"
// is posted WM_DESTROY with both parameters 0; a second later ShellExecuteA "open" starts the
// path with the one parameter "/call:ip:port", shown normally; without a running one the second
// passes all the same. The running one needs a real window (Wine on a display: the registration
// runs this test on a private X server); without one that part skips. Also the Rozezizud Path of
// a first start and the "..." dialog's one filter.

#include "DialogSupport.h"
#include "StandIn.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Text8.h"
#include "platform/WindowsError.h"
#include "presence/CallLauncher.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace TestSupport;

namespace {

// The record's line that starts with `word` and a blank, without them; empty when none.
QString recorded(const QString &record, const QString &word)
{
    for (const QString &line : QString::fromLocal8Bit(readFile(record)).split(QLatin1Char('\n'))) {
        if (line.startsWith(word + QLatin1Char(' ')))
            return line.mid(word.size() + 1);
    }
    return {};
}

bool has(const QString &record, const QString &line)
{
    return QString::fromLocal8Bit(readFile(record)).split(QLatin1Char('\n')).contains(line);
}

// A Rozezizud that is running: the stand-in started with a window of its own.
class RunningRozezizud
{
public:
    explicit RunningRozezizud(const QString &program, const QString &record) : Record(record)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ROZEZIZUD_STANDIN_RECORD"), record);
        environment.insert(QStringLiteral("ROZEZIZUD_STANDIN_STAY"), QStringLiteral("60"));
        Process.setProcessEnvironment(environment);
        Process.start(program, {});
        Process.waitForStarted(10000);
    }
    ~RunningRozezizud()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    // Whether its window is there (false also when none could be made).
    bool waitShown()
    {
        QTest::qWaitFor([&]() { return !recorded(Record, QStringLiteral("shown")).isEmpty() || has(Record, QStringLiteral("nowindow")); },
                        20000);
        return !recorded(Record, QStringLiteral("shown")).isEmpty();
    }
    bool waitEnded()
    {
        if (Process.state() != QProcess::NotRunning)
            Process.waitForFinished(20000);
        return Process.state() == QProcess::NotRunning && Process.exitStatus() == QProcess::NormalExit
            && Process.exitCode() == 0;
    }

private:
    QString Record;
    QProcess Process;
};

void addRow(TFormMestrel &w, const QString &status)
{
    w.Sites.append("http://f.example/z.txt", "ann", toText8(status));
}

} // namespace

class TestWindowsCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }

    void firstStartPathAndFilter()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        // (The workspace has no friends list: its box is not the call's.)
        Dialogs::clearShown();
        QCOMPARE(w.EditRozezizudPath->text(), QStringLiteral("C:\\Program Files\\Rozezizud\\rozezizud164.exe"));
        Dialogs::setNextFileName(std::nullopt);
        w.ButtonRozezizudPath->click();
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().first().text, QStringLiteral("*.exe (*.exe)"));
        QCOMPARE(w.EditRozezizudPath->text(), QStringLiteral("C:\\Program Files\\Rozezizud\\rozezizud164.exe"));
    }

    // The running Rozezizud gets WM_DESTROY (2) with both parameters 0; the new one starts a
    // second later with the one parameter, shown normally (SW_SHOWNORMAL); no message.
    void replacesTheRunningRozezizud()
    {
        StandIn standIn;
        QTemporaryDir dir;
        const QString oldRecord = dir.filePath(QStringLiteral("old.txt"));
        RunningRozezizud old(standIn.program(), oldRecord);
        if (!old.waitShown())
            QSKIP("no window can be made here (Wine without a display): the registration runs this test on Xvfb");
        QVERIFY(FindWindowA(nullptr, CallLauncher::RozezizudTitle));

        Workspace ws;
        TFormMestrel w(ws.config());
        // (The workspace has no friends list: its box is not the call's.)
        Dialogs::clearShown();
        w.EditRozezizudPath->setText(standIn.program());
        addRow(w, QStringLiteral("10.0.0.5:11676"));
        w.SetItemIndex(0);
        w.ButtonCall->click();
        QVERIFY(w.callPending());
        QCOMPARE(standIn.starts(1), QList<QStringList>{QStringList{QStringLiteral("/call:10.0.0.5:11676")}});
        QVERIFY(old.waitEnded());
        QCOMPARE(recorded(oldRecord, QStringLiteral("destroy")).section(QLatin1Char(' '), 0, 1), QStringLiteral("0 0"));
        QVERIFY(has(oldRecord, QStringLiteral("closed")));
        // WM_DESTROY went out at once, the start a second later.
        const qint64 destroyed = recorded(oldRecord, QStringLiteral("destroy")).section(QLatin1Char(' '), 2).toLongLong();
        const qint64 started = recorded(QString::fromLocal8Bit(qgetenv("ROZEZIZUD_STANDIN_RECORD")), QStringLiteral("time")).toLongLong();
        QVERIFY2(started - destroyed >= CallLauncher::PauseMs - 100, qPrintable(QStringLiteral("%1 ms").arg(started - destroyed)));
        QCOMPARE(recorded(QString::fromLocal8Bit(qgetenv("ROZEZIZUD_STANDIN_RECORD")), QStringLiteral("show")),
                 QString::number(SW_SHOWNORMAL));
        QCOMPARE(shownTexts(), QStringList());
        QVERIFY(!FindWindowA(nullptr, CallLauncher::RozezizudTitle));
    }

    // No Rozezizud running: the second still passes before the start, whose command line holds
    // the path and the one parameter.
    void pauseWithoutARunningRozezizud()
    {
        StandIn standIn;
        QVERIFY(!FindWindowA(nullptr, CallLauncher::RozezizudTitle));
        Workspace ws;
        TFormMestrel w(ws.config());
        // (The workspace has no friends list: its box is not the call's.)
        Dialogs::clearShown();
        w.EditRozezizudPath->setText(standIn.program());
        addRow(w, QStringLiteral("192.0.2.7:11676"));
        w.SetItemIndex(0);
        const qint64 clicked = static_cast<qint64>(GetTickCount64());
        w.ButtonCall->click();
        QCOMPARE(standIn.starts(1), QList<QStringList>{QStringList{QStringLiteral("/call:192.0.2.7:11676")}});
        const QString record = QString::fromLocal8Bit(qgetenv("ROZEZIZUD_STANDIN_RECORD"));
        const qint64 started = recorded(record, QStringLiteral("time")).toLongLong();
        QVERIFY2(started - clicked >= CallLauncher::PauseMs - 100, qPrintable(QStringLiteral("%1 ms").arg(started - clicked)));
        QCOMPARE(shownTexts(), QStringList());
    }

    // A path that names no program: one error box naming the path and the system's reason.
    void programThatCannotStart()
    {
        QTemporaryDir dir;
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing/rozezizud164.exe")));
        Workspace ws;
        TFormMestrel w(ws.config());
        // (The workspace has no friends list: its box is not the call's.)
        Dialogs::clearShown();
        w.EditRozezizudPath->setText(path);
        addRow(w, QStringLiteral("1.2.3.4:5"));
        w.SetItemIndex(0);
        w.ButtonCall->click();
        QVERIFY(QTest::qWaitFor([]() { return !Dialogs::shown().isEmpty(); }, 5000));
        QCOMPARE(Dialogs::shown().size(), 1);
        const Dialogs::Shown box = Dialogs::shown().first();
        QCOMPARE(box.icon, Dialogs::Icon::Error);
        QVERIFY2(box.text.contains(QLatin1Char('"') + path + QLatin1Char('"')), qPrintable(box.text));
        const QString fileNotFound = WindowsError::message(ERROR_FILE_NOT_FOUND);
        const QString pathNotFound = WindowsError::message(ERROR_PATH_NOT_FOUND);
        QVERIFY2(box.text.contains(QStringLiteral(": ") + fileNotFound + QLatin1Char('.'))
                     || box.text.contains(QStringLiteral(": ") + pathNotFound + QLatin1Char('.')),
                 qPrintable(box.text));
    }
};

QTEST_MAIN(TestWindowsCall)
#include "tst_windows_call.moc"
