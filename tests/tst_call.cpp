// The call launcher on the real main window: its three messages, the start of the Rozezizud
// stand-in with exactly one argument, the "..." button, and the command-line call.

#include "DialogSupport.h"
#include "StandIn.h"
#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/Text8.h"
#include "presence/CallLauncher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace TestSupport;

namespace {

// Appends straight to the window's list, with a fixed address and nick, so a test decides nothing
// but the status. The new row comes last: its index is Sites.size() - 1.
void addRow(TFormMestrel &w, const QString &status)
{
    w.Sites.append("http://f.example/z.txt", "nick", toText8(status));
}

} // namespace

class TestCall : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any window exists. In automatic mode a box is recorded for
    // Dialogs::shown() and does not wait for a user, which would hang the test.
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    // QTest runs this before each test function and each data row, so no box carries over from one
    // to the next.
    void init() { Dialogs::clearShown(); }

    // A first start's "Rozezizud Path": the program "rozezizud" found on PATH (the first folder
    // that holds it as a program), else empty.
    void initialPath_data()
    {
        QTest::addColumn<QStringList>("folders"); // PATH: "program", "plain file", "nothing"
        QTest::addColumn<int>("found");           // the index of the folder expected; -1: empty
        QTest::newRow("on PATH") << QStringList{"nothing", "program"} << 1;
        QTest::newRow("the first one on PATH") << QStringList{"program", "program"} << 0;
        QTest::newRow("not a program") << QStringList{"plain file", "program"} << 1;
        QTest::newRow("not found") << QStringList{"nothing", "plain file"} << -1;
    }

    void initialPath()
    {
#ifdef Q_OS_WIN
        QSKIP("PATH is Linux's way: on Windows the first start's path is the fixed one (tst_windows_call)");
#endif
        QFETCH(QStringList, folders);
        QFETCH(int, found);
        QTemporaryDir dir;
        QStringList path;
        for (int i = 0; i < folders.size(); ++i) {
            const QString folder = dir.filePath(QString::number(i));
            QVERIFY(QDir().mkpath(folder));
            path << folder;
            if (folders[i] == QLatin1String("nothing"))
                continue;
            const QString program = QDir(folder).filePath(QStringLiteral("rozezizud"));
            writeFile(program, "#!/bin/sh\n");
            if (folders[i] == QLatin1String("program"))
                QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
        }
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(path.join(QLatin1Char(':'))));
        Workspace ws;
        TFormMestrel w(ws.config());
        qputenv("PATH", saved);
        QCOMPARE(w.EditRozezizudPath->text(),
                 found < 0 ? QString() : QDir(path[found]).filePath(QStringLiteral("rozezizud")));
        QVERIFY(w.EditRozezizudPath->isReadOnly());
    }

    void messages_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        const QString path = QStringLiteral("/nowhere/rozezizud164");
        // Both the path and the selection are missing here, so the row fixes the order of the two
        // checks.
        QTest::newRow("empty path, no row: the path comes first") << "" << false << "1.2.3.4:5"
                                                                   << "Please Locate Rozezizud";
        QTest::newRow("empty path, callable row") << "" << true << "1.2.3.4:5" << "Please Locate Rozezizud";
        QTest::newRow("no row selected") << path << false << "1.2.3.4:5" << "Select some person to call";
        QTest::newRow("never fetched") << path << true << "?" << "Person seems offline";
        QTest::newRow("empty status") << path << true << "" << "Person seems offline";
        // OFFLINE counts as a prefix, in capitals: with a port, alone or with an X behind it, the
        // status is refused. The near misses that do go out are in starts_data().
        QTest::newRow("offline with port") << path << true << "OFFLINE:11676" << "Person seems offline";
        QTest::newRow("OFFLINE") << path << true << "OFFLINE" << "Person seems offline";
        QTest::newRow("OFFLINEX") << path << true << "OFFLINEX" << "Person seems offline";
        // The address part is well formed in these three rows; one blank, control character or
        // double quote is enough to refuse the whole status.
        QTest::newRow("blank inside") << path << true << "1.2.3.4:5 -x" << "Person seems offline";
        QTest::newRow("control character") << path << true << "1.2.3.4:5\x01" << "Person seems offline";
        QTest::newRow("double quote") << path << true << "1.2.3.4:5\"" << "Person seems offline";
    }

    // Each refusal shows its one message, as a plain box, and starts nothing.
    void messages()
    {
        QFETCH(QString, path);
        QFETCH(bool, select);
        QFETCH(QString, status);
        QFETCH(QString, message);
        StandIn standIn;
        Workspace ws;
        TFormMestrel w(ws.config());
        w.EditRozezizudPath->setText(path.isEmpty() ? path : standIn.program());
        // Row 0 can be called and serves the closing check; the status under test goes into row 1.
        addRow(w, QStringLiteral("9.9.9.9:9"));
        addRow(w, status);
        if (select)
            w.SetItemIndex(w.Sites.size() - 1);
        // Boxes from building the window must not count as an answer to the click.
        Dialogs::clearShown();
        w.ButtonCall->click();
        QCOMPARE(shownTexts(), QStringList{message});
        QCOMPARE(Dialogs::shown().first().caption, Dialogs::appTitle());
        QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::None);
        QCOMPARE(Dialogs::shown().first().buttons, Dialogs::Buttons::Ok);

        // A call that does go out afterwards is the only start the stand-in ever saw.
        w.EditRozezizudPath->setText(standIn.program());
        // The expected list has a single entry, so a start caused by the refused click would show
        // up as a second one. It also proves that a refusal leaves the window able to call.
        w.SetItemIndex(0);
        w.ButtonCall->click();
        QCOMPARE(standIn.starts(1), QList<QStringList>{QStringList{QStringLiteral("/call:9.9.9.9:9")}});
    }

    void starts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("address with port") << "192.0.2.7:11676";
        QTest::newRow("lower-case offline") << "offline:11676";
        // Only a lone "?" means never fetched; the comparison is with the whole status, not its
        // first character.
        QTest::newRow("two question marks") << "??";
        QTest::newRow("shorter than OFFLINE") << "OFFLIN";
        QTest::newRow("shell characters stay characters") << "1.2.3.4:5;touch${IFS}x|$(id)&'`";
    }

    // The stand-in is started with exactly one argument, "/call:" and the whole status; no
    // message before or after.
    void starts()
    {
        QFETCH(QString, status);
        StandIn standIn;
        Workspace ws;
        TFormMestrel w(ws.config());
        w.EditRozezizudPath->setText(standIn.program());
        // A row that is not selected, with another status: calling the first row instead of the
        // selected one would fail the comparison.
        addRow(w, QStringLiteral("1.1.1.1:1"));
        addRow(w, status);
        w.SetItemIndex(1);
        Dialogs::clearShown();
        w.ButtonCall->click();
        QCOMPARE(standIn.starts(1), QList<QStringList>{QStringList{QStringLiteral("/call:") + status}});
        QCOMPARE(shownTexts(), QStringList());
    }

    // A program that cannot be started: one error box with the application's title, naming
    // the path and the system's reason. (Run as root too: a file without any execute bit is
    // refused to root as well.)
    void programThatCannotStart_data()
    {
        QTest::addColumn<QString>("name"); // in a scratch folder; "<windows>": a Windows path
        QTest::addColumn<QByteArray>("content");
        // Zero means that no file is created. The flags travel as int, a type QTest can store in a
        // column without further registration.
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("reason");
        const int rw = int(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const int rwx = rw | int(QFileDevice::ExeOwner);
        QTest::newRow("missing file") << "missing/rozezizud164.exe" << QByteArray() << 0
                                      << "No such file or directory";
        // On a POSIX system the backslashes and the colon are ordinary characters, so the whole
        // text is one file name that does not exist.
        QTest::newRow("a Windows path carried over") << "<windows>" << QByteArray() << 0
                                                   << "No such file or directory";
        // The literal is in two pieces because E is a hex digit and would otherwise be read as
        // part of the \x7f escape. The missing execute bit decides before the content matters.
        QTest::newRow("not executable") << "rozezizud164" << QByteArray("\x7f" "ELF") << rw
                                        << "Permission denied";
        // Executable, but with neither a "#!" line nor a binary header, so the kernel refuses it.
        // A launcher that fell back to the shell, as execvp does, would run the text instead of
        // reporting this.
        QTest::newRow("not a program") << "rozezizud164" << QByteArray("just text\n") << rwx
                                       << "Exec format error";
    }

    void programThatCannotStart()
    {
#ifdef Q_OS_WIN
        QSKIP("Linux's reasons for a program that cannot start: tst_windows_call has Windows' own");
#endif
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QString, reason);
        Workspace ws;
        TFormMestrel w(ws.config());
        QTemporaryDir dir;
        QString path = QStringLiteral("C:\\Program Files\\Rozezizud\\rozezizud164.exe");
        if (name != QLatin1String("<windows>")) {
            path = dir.filePath(name);
            if (permissions) {
                writeFile(path, content);
                QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(permissions)));
            }
        }
        w.EditRozezizudPath->setText(path);
        addRow(w, QStringLiteral("1.2.3.4:5"));
        w.SetItemIndex(0);
        Dialogs::clearShown();
        w.ButtonCall->click();
        QVERIFY(QTest::qWaitFor([]() { return !Dialogs::shown().isEmpty(); }, 5000));
        QCOMPARE(Dialogs::shown().size(), 1);
        const Dialogs::Shown box = Dialogs::shown().first();
        QCOMPARE(box.caption, Dialogs::appTitle());
        QCOMPARE(box.icon, Dialogs::Icon::Error);
        QVERIFY2(box.text.contains(QLatin1Char('"') + path + QLatin1Char('"')), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral(": ") + reason + QLatin1Char('.')), qPrintable(box.text));
        QVERIFY2(!box.text.contains(QLatin1String("exec")), qPrintable(box.text));
    }

    // The second before the start is a timer: the window's event loop keeps turning through it
    // (its timers, its transfers), and Rozezizud is started once the second has passed. A click
    // meanwhile starts no second call.
    void theWindowGoesOnDuringThePause()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        QTemporaryDir dir;
        // A start that fails is told at once, in the call's own turn, so the box tells when it came.
        w.EditRozezizudPath->setText(dir.filePath(QStringLiteral("missing/rozezizud164.exe")));
        addRow(w, QStringLiteral("1.2.3.4:5"));
        w.SetItemIndex(0);
        Dialogs::clearShown();
        int boxesAtTick = -1;
        QTimer::singleShot(300, [&]() { boxesAtTick = int(Dialogs::shown().size()); });
        QElapsedTimer clock;
        clock.start();
        w.ButtonCall->click();
        QVERIFY(w.callPending());
        w.ButtonCall->click();
        QVERIFY(QTest::qWaitFor([&]() { return boxesAtTick >= 0; }, 5000));
        QCOMPARE(boxesAtTick, 0);
        QVERIFY(QTest::qWaitFor([]() { return !Dialogs::shown().isEmpty(); }, 5000));
        QVERIFY(clock.elapsed() >= CallLauncher::PauseMs);
        QVERIFY(!w.callPending());
        QTest::qWait(CallLauncher::PauseMs + 200);
        QCOMPARE(Dialogs::shown().size(), 1);
    }

    void choosingTheProgram()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        const QString initial = w.EditRozezizudPath->text();
        Dialogs::clearShown();

        // Cancelled before any file was ever confirmed: the field keeps its text.
        Dialogs::setNextFileName(std::nullopt);
        w.ButtonRozezizudPath->click();
        QCOMPARE(w.EditRozezizudPath->text(), initial);
        QCOMPARE(Dialogs::shown().size(), 1);
#ifdef Q_OS_WIN
        QCOMPARE(Dialogs::shown().first().text, QStringLiteral("*.exe (*.exe)"));
#else
        QCOMPARE(Dialogs::shown().first().text, QStringLiteral("All programs (*);;*.exe (*.exe)"));
#endif

        Dialogs::setNextFileName(QStringLiteral("D:\\Tools\\rozezizud164.exe"));
        w.ButtonRozezizudPath->click();
        QCOMPARE(w.EditRozezizudPath->text(), QStringLiteral("D:\\Tools\\rozezizud164.exe"));

        // A later cancel puts the last confirmed choice back.
        w.EditRozezizudPath->setText(QStringLiteral("/opt/other"));
        Dialogs::setNextFileName(std::nullopt);
        w.ButtonRozezizudPath->click();
        QCOMPARE(w.EditRozezizudPath->text(), QStringLiteral("D:\\Tools\\rozezizud164.exe"));
        QCOMPARE(w.ButtonRozezizudPath->accessibleName().isEmpty(), false);
    }

    // The command-line call: one receive pass first, so the friend's fresh address goes out; the
    // window is shown once the call has gone out.
    void commandLineCallUsesAFreshStatus()
    {
        StandIn standIn;
        HttpFixture http;
        http.putFile(QStringLiteral("rozezizud/ZoziRuva.txt"), "Ip: 10.0.0.5:11676 NickName: ann::\r\n");
        Workspace ws;
        // Row 0 points at a port where nobody listens, so the pass has to get over a failed fetch
        // before row 1 can be called.
        writeFile(ws.path(QStringLiteral("work/SitesList.txt")),
                  "http://127.0.0.1:" + QByteArray::number(closedPort()) + "/x.txt\r\n"
                      + http.url(QStringLiteral("/rozezizud/ZoziRuva.txt")).toLatin1() + "\r\n");
        // Both files must be in place before the window is created, as it takes its list and
        // program path from them.
        writeFile(ws.path(QStringLiteral("settings.ini")),
                  "[Form1]\r\nEditRozezizudPath_Text=" + QFile::encodeName(standIn.program()) + "\r\n");
        Dialogs::clearShown();
        // The argument counts rows from zero: "1" is the second line of the list, which the
        // ItemIndex() check below confirms.
        TFormMestrel w(ws.config({QStringLiteral("1")}));
        w.showAfterAutoCall();
        // The call has not gone out when showAfterAutoCall() returns; it needs the event loop,
        // which qWaitFor() keeps running for up to 30 seconds.
        QVERIFY(w.autoCallPending());
        QVERIFY(!w.isVisible());
        QVERIFY(QTest::qWaitFor([&]() { return !w.autoCallPending(); }, 30000));
        QCOMPARE(w.EditRozezizudPath->text(), standIn.program());
        // The failed fetch of row 0 must not raise a box either.
        QCOMPARE(shownTexts(), QStringList());
        QCOMPARE(w.ItemIndex(), 1);
        // The status is the Ip field of the served file, port included. The list holds it and the
        // view's third column shows the same text.
        QCOMPARE(w.Sites.at(1).status, std::string("10.0.0.5:11676"));
        QCOMPARE(w.ListViewSites->model()->index(1, 2).data().toString(), QStringLiteral("10.0.0.5:11676"));
        QCOMPARE(standIn.starts(1), QList<QStringList>{QStringList{QStringLiteral("/call:10.0.0.5:11676")}});
        QVERIFY(w.isVisible());
    }
};

QTEST_MAIN(TestCall)
#include "tst_call.moc"
