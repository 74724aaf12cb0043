// The reports a window shows one at a time: the queue's rules on their own, then shown over a real
// widget through the message-box seam, with boxes held open a while as a person would.

#include "DialogSupport.h"

#include "platform/Dialogs.h"
#include "platform/ReportQueue.h"
#include "platform/WindowReports.h"

#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace TestSupport;

namespace {

// A queue whose reports say, when shown, which one they are.
struct Recorded {
    ReportQueue queue;
    QStringList shown;
    ReportQueue::Added add(const QString &kind, const QString &key)
    {
        return queue.add(kind, key, [this, kind, key](ReportQueue::Closed) { shown << kind + QLatin1Char('/') + key; });
    }
    // Shows the next, as the window does, and closes it at once.
    bool showNext()
    {
        const ReportQueue::Show show = queue.take();
        if (!show)
            return false;
        show({});
        queue.closed();
        return true;
    }
};

// Every box was shown with no other open, and after the one before it was answered.
void checkOneAtATime(const QList<Dialogs::Shown> &boxes)
{
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        QCOMPARE(boxes.at(i).alsoOpen, 0);
        QVERIFY(boxes.at(i).closedAtMs >= boxes.at(i).shownAtMs);
        if (i > 0)
            QVERIFY(boxes.at(i).shownAtMs >= boxes.at(i - 1).closedAtMs);
    }
}

} // namespace

class TestReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Dialogs::setAutomatic(true); }

    void init()
    {
        Dialogs::clearShown();
        Dialogs::setHoldMs(0);
    }

    // One is open at a time; the next is taken only once it has been closed, in the order they
    // came.
    void oneOpenAtATime()
    {
        Recorded r;
        QCOMPARE(r.add(QStringLiteral("a"), QStringLiteral("1")), ReportQueue::Added::Waiting);
        QCOMPARE(r.add(QStringLiteral("b"), QStringLiteral("2")), ReportQueue::Added::Waiting);
        const ReportQueue::Show first = r.queue.take();
        QVERIFY(first);
        QVERIFY(r.queue.open());
        QVERIFY(!r.queue.take()); // the first is still open
        first({});
        r.queue.closed();
        QVERIFY(!r.queue.open());
        QVERIFY(r.showNext());
        QVERIFY(!r.showNext());
        QCOMPARE(r.shown, (QStringList{QStringLiteral("a/1"), QStringLiteral("b/2")}));
    }

    // A report equal to the one open or to one waiting is that one; the same key of another
    // kind is another report, and once closed, the same report may come again.
    void equalReportsAreOne()
    {
        Recorded r;
        r.add(QStringLiteral("link"), QStringLiteral("x"));
        r.add(QStringLiteral("link"), QStringLiteral("y"));
        const ReportQueue::Show open = r.queue.take();
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("x")), ReportQueue::Added::Merged);
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("y")), ReportQueue::Added::Merged);
        QCOMPARE(r.add(QStringLiteral("run"), QStringLiteral("x")), ReportQueue::Added::Waiting);
        QCOMPARE(r.queue.waiting(), size_t(2));
        r.queue.closed();
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("x")), ReportQueue::Added::Waiting);
        while (r.showNext()) {
        }
        QCOMPARE(r.shown, (QStringList{QStringLiteral("link/y"), QStringLiteral("run/x"), QStringLiteral("link/x")}));
    }

    // A kind's queue holds its most; what comes beyond is dropped and told once, after those
    // that waited, counting every drop until it is shown. Another kind waits apart.
    void fullQueueDrops()
    {
        Recorded r;
        QList<size_t> told;
        r.queue.setRule(QStringLiteral("link"), 2, [&](size_t count) {
            return [&, count](ReportQueue::Closed) { told << count; r.shown << QStringLiteral("dropped"); };
        });
        r.add(QStringLiteral("link"), QStringLiteral("open"));
        r.queue.take(); // open now
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("1")), ReportQueue::Added::Waiting);
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("2")), ReportQueue::Added::Waiting);
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("3")), ReportQueue::Added::Dropped);
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("4")), ReportQueue::Added::Dropped);
        QCOMPARE(r.add(QStringLiteral("other"), QStringLiteral("5")), ReportQueue::Added::Waiting);
        QCOMPARE(r.queue.waiting(QStringLiteral("link")), size_t(2));
        QCOMPARE(r.queue.dropped(QStringLiteral("link")), size_t(2));
        r.queue.closed();
        QVERIFY(r.showNext()); // link 1: room for one more link
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("6")), ReportQueue::Added::Waiting);
        QCOMPARE(r.add(QStringLiteral("link"), QStringLiteral("7")), ReportQueue::Added::Dropped);
        while (r.showNext()) {
        }
        QCOMPARE(r.shown, (QStringList{QStringLiteral("link/1"), QStringLiteral("link/2"), QStringLiteral("dropped"),
                                       QStringLiteral("other/5"), QStringLiteral("link/6")}));
        QCOMPARE(told, QList<size_t>{3});
        QCOMPARE(r.queue.dropped(QStringLiteral("link")), size_t(0));
        // A kind without rules drops beyond its default without a word.
        for (int i = 0; i < int(ReportQueue::DefaultMost) + 3; ++i)
            r.add(QStringLiteral("quiet"), QString::number(i));
        QCOMPARE(r.queue.waiting(), ReportQueue::DefaultMost);
    }

    // Over a window: nothing is shown inside the handler that adds it, nor before the window has
    // first been shown; then from the event loop.
    void shownFromTheEventLoopOnceTheWindowIs()
    {
        QWidget window;
        WindowReports reports(window);
        reports.errorReport(QStringLiteral("k"), QStringLiteral("First"));
        QVERIFY(Dialogs::shown().isEmpty());
        QTest::qWait(2 * WindowReports::RetryMs);
        QVERIFY(Dialogs::shown().isEmpty());
        window.show();
        QVERIFY(Dialogs::shown().isEmpty());
        QVERIFY(QTest::qWaitFor([]() { return Dialogs::shown().size() == 1; }, 5000));
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("First.")});
        QCOMPARE(Dialogs::shown().first().icon, Dialogs::Icon::Error);
    }

    // A kind that may show before the window goes ahead of those that wait for it; the others
    // follow once the window has been shown, in their order.
    void someKindsShowBeforeTheWindow()
    {
        QWidget window;
        WindowReports reports(window);
        reports.showBeforeWindow(QStringLiteral("mine"));
        reports.errorReport(QStringLiteral("other"), QStringLiteral("Other"));
        reports.errorReport(QStringLiteral("mine"), QStringLiteral("Mine"));
        QVERIFY(Dialogs::shown().isEmpty());
        QVERIFY(QTest::qWaitFor([]() { return Dialogs::shown().size() == 1; }, 5000));
        QTest::qWait(2 * WindowReports::RetryMs);
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Mine.")});
        QVERIFY(!window.isVisible());
        window.show();
        QVERIFY(QTest::qWaitFor([]() { return Dialogs::shown().size() == 2 && Dialogs::shown().last().closedAtMs >= 0; }, 5000));
        QCOMPARE(shownTexts(), (QStringList{QStringLiteral("Mine."), QStringLiteral("Other.")}));
        checkOneAtATime(Dialogs::shown());
    }

    // A dialog run with exec() shows its own reports from the loop of that exec(), one at a
    // time, and not once it has closed; the main window's wait until the dialog has gone.
    void aDialogShowsItsOwnInItsExec()
    {
        QWidget window;
        WindowReports windowReports(window);
        window.show();
        QDialog dialog(&window);
        WindowReports dialogReports(dialog, WindowReports::Loop::Exec);
        QStringList texts;
        QTimer::singleShot(0, &dialog, [&]() {
            dialogReports.errorReport(QStringLiteral("k"), QStringLiteral("Dialog 1"));
            dialogReports.errorReport(QStringLiteral("k"), QStringLiteral("Dialog 2"));
            windowReports.errorReport(QStringLiteral("k"), QStringLiteral("Window"));
            QTimer::singleShot(3 * WindowReports::RetryMs, &dialog, [&]() {
                texts = shownTexts();
                dialog.accept();
            });
        });
        dialog.exec();
        QCOMPARE(texts, (QStringList{QStringLiteral("Dialog 1."), QStringLiteral("Dialog 2.")}));
        QVERIFY(QTest::qWaitFor([]() { return Dialogs::shown().size() == 3 && Dialogs::shown().last().closedAtMs >= 0; }, 5000));
        QCOMPARE(shownTexts().last(), QStringLiteral("Window."));
        checkOneAtATime(Dialogs::shown());
        dialogReports.errorReport(QStringLiteral("k"), QStringLiteral("Dialog 3"));
        QTest::qWait(2 * WindowReports::RetryMs);
        QCOMPARE(Dialogs::shown().size(), 3);
        QCOMPARE(dialogReports.queue().waiting(), size_t(1));
    }

    // While a box that waits (exec) is open, or a modal dialog, reports wait; they come one at
    // a time once it has closed.
    void waitForWhatIsOpen_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::newRow("a box that waits") << false;
        QTest::newRow("a modal dialog") << true;
    }

    void waitForWhatIsOpen()
    {
        QFETCH(bool, dialog);
        QWidget window;
        window.show();
        WindowReports reports(window);
        Dialogs::setHoldMs(300);
        QDialog modal(&window);
        QList<bool> modalOpen;
        Dialogs::setOnShow([&](const Dialogs::Shown &) { modalOpen << modal.isVisible(); });
        // Added while the first is open (inside its loop, for the box that waits).
        QTimer::singleShot(50, &window, [&]() {
            reports.errorReport(QStringLiteral("k"), QStringLiteral("Second"));
            reports.errorReport(QStringLiteral("k"), QStringLiteral("Third"));
        });
        QTimer::singleShot(0, &window, [&]() {
            if (dialog) {
                modal.open();
                QTimer::singleShot(600, &modal, &QDialog::reject);
            } else {
                Dialogs::errorReport(&window, QStringLiteral("Open first"));
            }
        });
        QVERIFY(QTest::qWaitFor([&]() { return Dialogs::shown().size() == (dialog ? 2 : 3)
                                              && Dialogs::shown().last().closedAtMs >= 0; }, 10000));
        const QStringList expected = dialog ? QStringList{QStringLiteral("Second."), QStringLiteral("Third.")}
                                            : QStringList{QStringLiteral("Open first."), QStringLiteral("Second."),
                                                          QStringLiteral("Third.")};
        QCOMPARE(shownTexts(), expected);
        checkOneAtATime(Dialogs::shown());
        Dialogs::setOnShow({});
        QCOMPARE(modalOpen, QList<bool>(expected.size(), false));
    }

    // A burst of reports of one kind: one open, a short queue, one line for the rest.
    void burstGivesOneBoxAtATime()
    {
        QWidget window;
        window.show();
        WindowReports reports(window);
        reports.setRule(QStringLiteral("link"), 3, [&](size_t count) {
            return [&, count](ReportQueue::Closed closed) {
                Dialogs::plainLater(&window, QStringLiteral("%1 dropped").arg(count), std::move(closed));
            };
        });
        Dialogs::setHoldMs(50);
        for (int i = 0; i < 12; ++i)
            reports.errorReport(QStringLiteral("link"), QStringLiteral("Link %1").arg(i % 10));
        QVERIFY(QTest::qWaitFor([]() { return Dialogs::shown().size() == 4 && Dialogs::shown().last().closedAtMs >= 0; },
                                10000));
        QTest::qWait(200);
        QCOMPARE(shownTexts(), (QStringList{QStringLiteral("Link 0."), QStringLiteral("Link 1."), QStringLiteral("Link 2."),
                                            QStringLiteral("7 dropped")}));
        checkOneAtATime(Dialogs::shown());
        QCOMPARE(Dialogs::openNow(), 0);
    }
};

QTEST_MAIN(TestReports)
#include "tst_reports.moc"
