// The tray icon in a real notification area: run under Xvfb (xvfb-run) with trayer as the
// notification-area host; the icon is clicked, and its menu worked, through the X server with
// xdotool.

#include "TestSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include <csignal>

using namespace TestSupport;

namespace {

// The notification-area host, started by main().
QProcess *Host = nullptr;

struct Activation {
    int reason;
    bool windowVisible;
};

// The window the notification area shows for our icon.
QWidget *iconWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible())
            return widget;
    return nullptr;
}

// A real press and release of `button` over the icon, sent through the X server.
bool clickIcon(QWidget *icon, int button)
{
    return QProcess::execute(QStringLiteral(DORVANE_XDOTOOL),
                             {"mousemove", "--window", QString::number(icon->winId()), "6", "6",
                              "click", QString::number(button)})
        == 0;
}

// A real press and release of the left button over `widget` at `point`.
bool clickAt(QWidget *widget, const QPoint &point)
{
    return QProcess::execute(QStringLiteral(DORVANE_XDOTOOL),
                             {"mousemove", "--window", QString::number(widget->winId()),
                              QString::number(point.x()), QString::number(point.y()), "click", "1"})
        == 0;
}

// The secondary button on the icon until its menu is open.
bool openMenu(QWidget *icon, QMenu *menu)
{
    for (int i = 0; i < 10; ++i) {
        if (!clickIcon(icon, 3))
            return false;
        if (QTest::qWaitFor([&]() { return menu->isVisible(); }, 2000))
            return QTest::qWaitForWindowExposed(menu);
    }
    return false;
}

} // namespace

class TestTrayX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        QVERIFY2(QTest::qWaitFor([]() { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000),
                 "no notification area came up");
    }

    void clickOnTheIconBringsTheWindowBack()
    {
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath("SitesList.txt"), QByteArray());
        writeFile(ws.path("settings.ini"), "[Form1]\r\nEditNickName_Text=Stored\r\n\r\n");
        TFormMestrel w(ws.config());
        w.show();
        QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
        w.PresencePublisher.setAddress("203.0.113.7");
        w.EditNickName->setText("Typed");
        const int receiverId = w.TimerReceiver.timerId();

        w.JvCaptionButton1->click();
        QVERIFY(!w.isVisible());
        QSystemTrayIcon *icon = w.trayIcon();
        QVERIFY(icon && icon->isVisible());
        QCOMPARE(icon->toolTip(), QString("Dorvane"));
        QList<Activation> seen;
        connect(icon, &QSystemTrayIcon::activated, this,
                [&](QSystemTrayIcon::ActivationReason reason) { seen.append({int(reason), w.isVisible()}); });

        QVERIFY(QTest::qWaitFor([]() { return iconWindow() != nullptr; }, 20000));
        QWidget *docked = iconWindow();
        // A right click opens the icon's menu and leaves the window hidden; Escape closes it. The
        // icon's window may still be on its way into the notification area on a busy machine, so
        // a click that reaches nobody is sent again.
        QMenu *menu = w.trayMenu();
        QVERIFY(openMenu(docked, menu));
        QVERIFY(!seen.isEmpty());
        for (const Activation &right : seen) {
            QCOMPARE(right.reason, int(QSystemTrayIcon::Context));
            QVERIFY(!right.windowVisible);
        }
        QVERIFY(!w.isVisible());
        QCOMPARE(w.TrayShow->text(), QString("&Show"));
        QVERIFY(QProcess::execute(QStringLiteral(DORVANE_XDOTOOL), {"key", "Escape"}) == 0);
        QVERIFY(QTest::qWaitFor([&]() { return !menu->isVisible(); }, 10000));
        QVERIFY(icon->isVisible());
        const qsizetype rightClicks = seen.size();
        for (int i = 0; i < 10; ++i) {
            QVERIFY(clickIcon(docked, 1));
            if (QTest::qWaitFor([&]() { return seen.size() > rightClicks; }, 2000))
                break;
        }
        QCOMPARE(seen.size(), rightClicks + 1);
        QCOMPARE(seen.last().reason, int(QSystemTrayIcon::Trigger));
        QVERIFY(seen.last().windowVisible);
        QVERIFY(w.isVisible());
        QVERIFY(!icon->isVisible());
        // What the user typed before hiding comes back.
        QCOMPARE(w.EditNickName->text(), QString("Typed"));
        QCOMPARE(w.EditWanIp->text(), QString("203.0.113.7"));
        QCOMPARE(w.TimerReceiver.timerId(), receiverId);
        QVERIFY(QTest::qWaitFor([]() { return iconWindow() == nullptr; }, 20000));

        // Hidden again, the menu's Show entry, clicked, brings the window back; so does its key.
        for (const bool byKey : {false, true}) {
            w.JvCaptionButton1->click();
            QVERIFY(!w.isVisible());
            QVERIFY(QTest::qWaitFor([]() { return iconWindow() != nullptr; }, 20000));
            QVERIFY(openMenu(iconWindow(), menu));
            if (byKey)
                QVERIFY(QProcess::execute(QStringLiteral(DORVANE_XDOTOOL), {"key", "s"}) == 0);
            else
                QVERIFY(clickAt(menu, menu->actionGeometry(w.TrayShow).center()));
            QVERIFY(QTest::qWaitFor([&]() { return w.isVisible(); }, 10000));
            QVERIFY(!icon->isVisible());
            QVERIFY(QTest::qWaitFor([]() { return iconWindow() == nullptr; }, 20000));
        }

        // Hidden again, and the notification area ends: the window comes back by itself.
        w.JvCaptionButton1->click();
        QVERIFY(!w.isVisible());
        QVERIFY(QTest::qWaitFor([]() { return iconWindow() != nullptr; }, 20000));
        Host->kill();
        QVERIFY(Host->waitForFinished(10000));
        QVERIFY(QTest::qWaitFor([&]() { return w.isVisible(); }, 20000));
        QVERIFY(!icon->isVisible());
    }
};

int main(int argc, char *argv[])
{
    // The notification-area host runs on the display xvfb-run gave us, for this test only.
    QProcess host;
    host.setProgram(QStringLiteral(DORVANE_TRAYER));
    host.setArguments({"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                       "--height", "40"});
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start();
    Host = &host;
    if (!host.waitForStarted(10000)) {
        fprintf(stderr, "trayer could not be started\n");
        return 1;
    }
    int result;
    {
        QApplication app(argc, argv);
        TestTrayX11 test;
        result = QTest::qExec(&test, argc, argv);
    }
    host.kill();
    host.waitForFinished(5000);
    return result;
}

#include "tst_tray_x11.moc"
