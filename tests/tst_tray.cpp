// The tray icon on the real main window: hiding to the notification area and coming back.

#include "TestSupport.h"

#include "about/UnitAbout.h"
#include "app/TrayArea.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace TestSupport;

namespace {

struct TimerState {
    int id;
    bool active;
    int interval;
    bool operator==(const TimerState &) const = default;
};

TimerState state(const QTimer &timer)
{
    return {timer.timerId(), timer.isActive(), timer.interval()};
}

QImage picture(const QIcon &icon)
{
    return icon.pixmap(64).toImage().convertToFormat(QImage::Format_ARGB32);
}

const QIcon &offlinePicture()
{
    static const QIcon icon(QStringLiteral(":/dorvane/dorvane-offline.png"));
    return icon;
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

private:
    static void prepare(const Workspace &ws)
    {
        writeFile(QDir(ws.workDir()).filePath("SitesList.txt"), QByteArray());
        writeFile(ws.path("settings.ini"),
                  "[Form1]\r\nEditNickName_Text=Stored\r\nCheckBoxAutoOnline_Checked=TRUE\r\n"
                  "NormPos=40,50,505,471\r\n\r\n");
    }

    static void showAndActivate(TFormMestrel &window)
    {
        window.show();
        QVERIFY(QTest::qWaitFor([&]() { return window.activated(); }, 20000));
    }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }
    void cleanup() { TrayArea::setAvailableForTesting(std::nullopt); }

    void buttonAndIcon()
    {
        Workspace ws;
        prepare(ws);
        TFormMestrel w(ws.config());
        showAndActivate(w);
        QToolButton *button = w.JvCaptionButton1;
        QCOMPARE(button->objectName(), QString("JvCaptionButton1"));
        QCOMPARE(button->toolTip(), QString("Minimize to tray"));
        QCOMPARE(button->accessibleName(), QString("Minimize to tray"));
        // At the top right of the window.
        const QRect place(button->mapTo(&w, QPoint(0, 0)), button->size());
        QVERIFY(place.right() > w.width() * 3 / 4);
        QVERIFY(place.top() < w.height() / 8);
        // The program's own icon.
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(!w.windowIcon().availableSizes().isEmpty());
    }

    // Hiding adds one icon with the tip "Dorvane" and the program's icon; only the primary
    // button's trigger brings the window back. Hiding takes the window's values and place into
    // the store and settings.ini, so coming back, which applies the stored values again, gives
    // back what the user left there: a new nickname, another protocol with its account. It runs
    // no new activation or address discovery and leaves the timers alone; the timers tick
    // meanwhile.
    void hideAndComeBack()
    {
        TrayArea::setAvailableForTesting(true);
        HttpFixture echo;
        echo.route("/", 200, "OK", "<html>Current IP Address: 203.0.113.9</html>");
        Workspace ws;
        prepare(ws);
        MestrelConfig config = ws.config();
        config.wanService1 = echo.hostPort();
        config.wanService2 = echo.hostPort();
        TFormMestrel w(config);
        showAndActivate(w);
        const int discoveries = echo.requests().size();
        QCOMPARE(w.EditNickName->text(), QString("Stored"));
        // The address of the activation, as a later publish run would also leave it.
        w.PresencePublisher.setAddress("203.0.113.7");
        w.EditNickName->setText("Typed");
        w.ComboBoxProtocolChange(UploadProtocol::Sftp);
        w.EditUser->setText("newuser");
        w.JvEditPassword->setText("new password");
        w.move(300, 200);
        QTRY_COMPARE(w.pos(), QPoint(300, 200));
        const TimerState general = state(w.TimerGeneral);
        const TimerState receiver = state(w.TimerReceiver);
        const TimerState transmitter = state(w.TimerTransmitter);
        QVERIFY(general.active && receiver.active && transmitter.active);

        QTest::mouseClick(w.JvCaptionButton1, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        const QByteArray written = readFile(ws.path("settings.ini"));
        QVERIFY2(written.contains("EditNickName_Text=Typed\r\n") && written.contains("EditUser_Text=newuser\r\n")
                     && written.contains("ComboBoxProtocol_Text=SFTP\r\n") && written.contains("NormPos=300,200,"),
                 written.constData());
        QVERIFY(!written.contains("new password"));
        QSystemTrayIcon *icon = w.trayIcon();
        QVERIFY(icon);
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->toolTip(), QString("Dorvane"));
        // The program's icon, in its grey variant while the user is offline.
        QCOMPARE(picture(icon->icon()), picture(offlinePicture()));
        QVERIFY(picture(icon->icon()) != picture(w.windowIcon()));
        QCOMPARE(w.findChildren<QSystemTrayIcon *>().size(), 1);

        // The general timer keeps ticking while hidden.
        const int elapsed = w.ReceiveElapsed;
        QVERIFY(QTest::qWaitFor([&]() { return w.ReceiveElapsed > elapsed; }, 5000));
        QVERIFY(!w.isVisible());

        // Anything but the trigger does nothing.
        for (int reason : {int(QSystemTrayIcon::Context), int(QSystemTrayIcon::DoubleClick),
                           int(QSystemTrayIcon::MiddleClick), int(QSystemTrayIcon::Unknown)}) {
            emit icon->activated(QSystemTrayIcon::ActivationReason(reason));
            QVERIFY(!w.isVisible());
            QVERIFY(icon->isVisible());
        }

        emit icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!icon->isVisible());
        QCOMPARE(w.EditNickName->text(), QString("Typed"));
        QCOMPARE(w.protocol(), UploadProtocol::Sftp);
        QCOMPARE(w.JvDBSpinEditPort->value(), 22);
        QCOMPARE(w.EditUser->text(), QString("newuser"));
        QCOMPARE(w.JvEditPassword->text(), QString("new password"));
        QTRY_COMPARE(w.pos(), QPoint(300, 200));
        QTest::qWait(50);
        QCOMPARE(w.EditWanIp->text(), QString("203.0.113.7"));
        QCOMPARE(echo.requests().size(), discoveries);
        QCOMPARE(state(w.TimerGeneral), general);
        QCOMPARE(state(w.TimerReceiver), receiver);
        QCOMPARE(state(w.TimerTransmitter), transmitter);

        // A second trip uses the same one icon.
        QTest::mouseClick(w.JvCaptionButton1, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.trayIcon(), icon);
        QVERIFY(icon->isVisible());
        w.WM_CALLBACKPRO(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!icon->isVisible());
        QCOMPARE(Dialogs::shown().size(), 0);
    }

    // The icon's menu: Show, the toggle with the button's caption, "Copy address for friends",
    // About and Quit, each doing what its button does; the icon shows whether the user is
    // online. The menu is worked from the keyboard. It offers only what can happen: the icon,
    // and so its menu, is there only while the window is hidden, so the menu holds Show and
    // never Hide, whatever the window did meanwhile.
    void trayMenu()
    {
        TrayArea::setAvailableForTesting(true);
        HttpFixture echo;
        echo.route("/", 200, "OK", "<title>Find My IP Address : 203.0.113.7</title>");
        FtpFixture ftp;
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath("SitesList.txt"), QByteArray());
        MestrelConfig config = ws.config();
        config.wanService1 = echo.hostPort();
        config.wanService2 = echo.hostPort();
        TFormMestrel w(config);
        showAndActivate(w);
        w.JvDBSpinEditPort->setMaximum(65535);
        w.EditHost->setText(QStringLiteral("127.0.0.1"));
        w.EditUser->setText(QStringLiteral("friend"));
        w.JvEditPassword->setText(QStringLiteral("s3cret"));
        w.JvDBSpinEditPort->setValue(ftp.port());
        w.EditPath->setText(QStringLiteral("rozezizud/"));
        w.EditNickName->setText(QStringLiteral("Bob"));

        w.JvCaptionButton1->click();
        QVERIFY(!w.isVisible());
        QSystemTrayIcon *icon = w.trayIcon();
        QMenu *menu = w.trayMenu();
        QVERIFY(menu);
        QCOMPARE(icon->contextMenu(), menu);
        const auto entries = [&]() {
            QStringList texts;
            for (QAction *action : menu->actions())
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            return texts;
        };
        const auto offered = [](const char *toggle) {
            return QStringList{"&Show", toggle, "&Copy address for friends", "-", "&About", "&Quit"};
        };
        QCOMPARE(entries(), offered("Go Online"));

        // Show, by its key: the window comes back as a left click brings it.
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::keyClick(menu, Qt::Key_S);
        QVERIFY(w.isVisible());
        QVERIFY(!icon->isVisible());
        QVERIFY(!menu->isVisible());
        // While the window shows, the publisher's toggle changes the menu's caption and nothing
        // else of it.
        w.ButtonOnlineOffline->click();
        QVERIFY(QTest::qWaitFor([&]() { return !w.publishRunning(); }, 40000));
        QCOMPARE(entries(), offered("Go Offline"));
        w.ButtonOnlineOffline->click();
        QVERIFY(QTest::qWaitFor([&]() { return !w.publishRunning(); }, 40000));
        QCOMPARE(entries(), offered("Go Online"));
        w.JvCaptionButton1->click();
        QVERIFY(!w.isVisible());
        QVERIFY(icon->isVisible());
        emit menu->aboutToShow();
        QCOMPARE(entries(), offered("Go Online"));
        QVERIFY(!w.TrayCopyAddress->isEnabled());
        // Its entry, triggered, brings the window back too.
        w.TrayShow->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!icon->isVisible());
        w.JvCaptionButton1->click();
        QVERIFY(!w.isVisible());

        // The toggle goes online as the button does: the entry reads the button's new caption and
        // the icon turns to the program's own colours; back offline, grey again.
        w.TrayOnlineOffline->trigger();
        QVERIFY(QTest::qWaitFor([&]() { return !w.publishRunning(); }, 40000));
        QCOMPARE(w.ButtonOnlineOffline->text(), QString("Go Offline"));
        QCOMPARE(w.TrayOnlineOffline->text(), QString("Go Offline"));
        QCOMPARE(readFile(QDir(ftp.home()).filePath("rozezizud/ZoziRuva.txt")),
                 QByteArray("Ip: 203.0.113.7:11676 NickName: Bob::\r\n"));
        QCOMPARE(picture(icon->icon()), picture(w.windowIcon()));
        QCOMPARE(icon->toolTip(), QString("Dorvane"));
        // The button's own click is seen in the menu too.
        w.ButtonOnlineOffline->click();
        QVERIFY(QTest::qWaitFor([&]() { return !w.publishRunning(); }, 40000));
        QCOMPARE(w.TrayOnlineOffline->text(), QString("Go Online"));
        QCOMPARE(picture(icon->icon()), picture(offlinePicture()));
        QCOMPARE(readFile(QDir(ftp.home()).filePath("rozezizud/ZoziRuva.txt")),
                 QByteArray("Ip: OFFLINE:11676 NickName: Bob::\r\n"));

        // About opens the About window.
        bool aboutShown = false;
        QTimer::singleShot(0, this, [&]() {
            aboutShown = w.aboutForm().isVisible();
            w.aboutForm().reject();
        });
        w.TrayAbout->trigger();
        QVERIFY(aboutShown);

        // Quit is the close with its question: No keeps the program, Yes ends it.
        QSignalSpy closed(&w, &TFormMestrel::windowClosed);
        Dialogs::setNextAnswer(Dialogs::Answer::No);
        w.TrayQuit->trigger();
        QCOMPARE(Dialogs::shown().size(), 1);
        QCOMPARE(Dialogs::shown().last().text, QString("Are you sure that you want to exit?"));
        QCOMPARE(closed.size(), 0);
        QVERIFY(icon->isVisible());
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        w.TrayQuit->trigger();
        QCOMPARE(Dialogs::shown().size(), 2);
        QCOMPARE(closed.size(), 1);
        QVERIFY(QFileInfo::exists(QDir(ws.workDir()).filePath("SitesList.txt")));
    }

    // When the notification area goes away while the window is hidden, the window comes back,
    // with what the user left in it.
    void notificationAreaGoesAway()
    {
        TrayArea::setAvailableForTesting(true);
        Workspace ws;
        prepare(ws);
        TFormMestrel w(ws.config());
        showAndActivate(w);
        w.EditNickName->setText("Typed");
        QTest::mouseClick(w.JvCaptionButton1, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        TrayArea::setAvailableForTesting(false);
        QVERIFY(QTest::qWaitFor([&]() { return w.isVisible(); }, 10000));
        QVERIFY(!w.trayIcon()->isVisible());
        QCOMPARE(w.EditNickName->text(), QString("Typed"));
    }

    // Where the desktop has no notification area the window is minimized, never hidden.
    void noNotificationArea()
    {
        TrayArea::setAvailableForTesting(false);
        Workspace ws;
        prepare(ws);
        TFormMestrel w(ws.config());
        showAndActivate(w);
        QTest::mouseClick(w.JvCaptionButton1, Qt::LeftButton);
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
        QVERIFY(!w.trayIcon() || !w.trayIcon()->isVisible());
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
