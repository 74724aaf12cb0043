// "My address for friends" on the real main window (offscreen), against the loopback FTP server
// and a loopback web server: the read-back after each upload and the line under the status, the
// proposal taken with a click, "Copy address" (button and tray menu), and the field in
// settings.ini.
#include "DialogSupport.h"
#include "TestSupport.h"

#include "app/IniFile.h"
#include "app/TrayArea.h"
#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace {
const QString Address = QStringLiteral("203.0.113.7");
const QByteArray OnlineRecord = "Ip: 203.0.113.7:11676 NickName: Zed::\r\n";
const QString OnlineOk = QStringLiteral("FTP OK! (You are ONLINE)");
const QString OfflineOk = QStringLiteral("FTP OK! (You are OFFLINE)");

void showAndActivate(TFormMestrel &window)
{
    window.show();
    QVERIFY(QTest::qWaitFor([&]() { return window.activated(); }, 20000));
}

std::optional<std::string> shareValue(const QString &settingsPath)
{
    const QByteArray bytes = readFile(settingsPath);
    return IniFile::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).value("Share", "MyAddress");
}
} // namespace

class TestShare : public QObject
{
    Q_OBJECT

    // One installation publishing to the loopback FTP server, whose friends read from a loopback
    // web server.
    struct Rig {
        Workspace ws;
        HttpFixture echo;
        HttpFixture web;
        FtpFixture ftp;
        std::unique_ptr<TFormMestrel> w;

        Rig()
        {
            echo.route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : " + Address.toLatin1() + "</title>");
            QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
            writeFile(QDir(ws.workDir()).filePath(QStringLiteral("SitesList.txt")), QByteArray());
            MestrelConfig config = ws.config();
            config.wanService1 = echo.hostPort();
            w = std::make_unique<TFormMestrel>(config);
            w->EditHost->setText(QStringLiteral("127.0.0.1"));
            w->EditUser->setText(QStringLiteral("friend"));
            w->JvEditPassword->setText(QStringLiteral("s3cret"));
            w->JvDBSpinEditPort->setValue(ftp.port());
            w->EditPath->setText(QStringLiteral("rozezizud/"));
            w->EditNickName->setText(QStringLiteral("Zed"));
            w->JvSpinEditRefreshTransmit->setValue(120);
        }
        // The web server serves the folder the FTP login uploads to, under /rozezizud/.
        void serveUploads() { QVERIFY(TestSupport::symlink(QDir(ftp.home()).filePath(QStringLiteral("rozezizud")), QDir(web.root()).filePath(QStringLiteral("rozezizud")))); }
        QString fileUrl() const { return web.url(QStringLiteral("/rozezizud/ZoziRuva.txt")); }
        bool settle()
        {
            return QTest::qWaitFor([this]() { return !w->publishRunning() && !w->Sharing.checking(); }, 40000);
        }
        QString detail() const { return w->LabelStatusFtpDetail->text(); }
    };

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
    }

    void init() { Dialogs::clearShown(); }

    // What a friend would see, said under a status that stays the upload's own.
    void readBackAfterUpload_data()
    {
        QTest::addColumn<QString>("served"); // "uploads", "another folder", "redirect", "cache", and
                                             // "uploads, an old file": one an hour old holds OLD
        QTest::addColumn<QString>("path");   // Path
        QTest::addColumn<int>("clicks");     // 1: online, 2: online then offline
        QTest::addColumn<QString>("line");   // %1: the address
        QTest::addColumn<QString>("stored"); // the file that holds the record last uploaded
        const QString folder = QStringLiteral("rozezizud/ZoziRuva.txt");
        const QString notServed = QStringLiteral("the address does not serve the file just uploaded: ");
        const QString checkPath = QStringLiteral("; check Path and File Name against \"My address for friends\"");
        QTest::newRow("the web server serves the upload folder")
            << "uploads" << "rozezizud/" << 1 << "friends can read your record at %1" << folder;
        QTest::newRow("the offline record read back")
            << "uploads" << "rozezizud/" << 2 << "friends can read your record at %1" << folder;
        QTest::newRow("a folder ended with a backslash, as the About window says")
            << "uploads" << "rozezizud\\" << 2 << "friends can read your record at %1" << folder;
        QTest::newRow("the web root is another folder")
            << "another folder" << "rozezizud/" << 1
            << "404 Not Found at %1: the web server does not serve the folder you upload to" << folder;
        QTest::newRow("http redirects to https")
            << "redirect" << "rozezizud/" << 1
            << "the address answers with a redirect to https://www.example.net/rozezizud/ZoziRuva.txt; use that address"
            << folder;
        QTest::newRow("a cache keeps the online record")
            << "cache" << "rozezizud/" << 2
            << "the record read back is older: a cache between you and your friends may delay them "
               "(it is the record you uploaded before this one)"
            << folder;
        // Path with no separator at its end: the file goes beside the folder, and an old file in
        // the folder is what friends read.
        QTest::newRow("no folder, an old file with the same record")
            << "uploads, an old file" << "rozezizud" << 1 << notServed + "it serves an older file with the same record" + checkPath
            << "rozezizudZoziRuva.txt";
        QTest::newRow("no folder, gone offline: the old file still reads online")
            << "uploads, an old file" << "rozezizud" << 2
            << notServed + "friends see Zed at 203.0.113.7:11676" + checkPath << "rozezizudZoziRuva.txt";
    }

    void readBackAfterUpload()
    {
        QFETCH(QString, served);
        QFETCH(QString, path);
        QFETCH(int, clicks);
        QFETCH(QString, line);
        QFETCH(QString, stored);

        Rig rig;
        rig.w->EditPath->setText(path);
        const QString filePath = QStringLiteral("/rozezizud/ZoziRuva.txt");
        if (served.startsWith(QLatin1String("uploads")))
            rig.serveUploads();
        if (served == QLatin1String("uploads, an old file")) {
            // The online record as a run long ago left it, an hour old.
            QFile old(QDir(rig.ftp.home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(OnlineRecord);
            QVERIFY(old.flush());
            QVERIFY(old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
            old.close();
        } else if (served == QLatin1String("redirect"))
            rig.web.route(filePath, 301, QStringLiteral("Moved Permanently"), QByteArray(),
                          QJsonObject{{"headers", QJsonObject{{"Location", "https://www.example.net/rozezizud/ZoziRuva.txt"}}}});
        else if (served == QLatin1String("cache"))
            rig.web.route(filePath, 200, QStringLiteral("OK"), OnlineRecord);
        TFormMestrel &w = *rig.w;
        showAndActivate(w);
        w.EditMyAddress->setText(rig.fileUrl());
        for (int click = 0; click < clicks; ++click) {
            w.ButtonOnlineOffline->click();
            QVERIFY(rig.settle());
        }
        const QString expected = QString(line).replace(QLatin1String("%1"), rig.fileUrl());
        QCOMPARE(rig.detail(), expected);
        QVERIFY(w.LabelStatusFtpDetail->isVisible());
        // The upload went through: the status says so whatever the friends read.
        QCOMPARE(w.LabelStatusFtp->text(), clicks == 1 ? OnlineOk : OfflineOk);
        // A screen reader reads the line as the status's description.
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), expected);
        QVERIFY(shownTexts().isEmpty());
        // Read as a friend's program reads it.
        QCOMPARE(rig.web.requests().size(), clicks);
        for (const QString &request : rig.web.requests())
            QCOMPARE(request, QStringLiteral("GET %1 %2").arg(filePath, QLatin1String(HttpClient::UserAgent)));
        // Where the last upload went, on this Unix server.
        const QByteArray last = clicks == 1 ? OnlineRecord : QByteArray("Ip: OFFLINE:11676 NickName: Zed::\r\n");
        QCOMPARE(readFile(QDir(rig.ftp.home()).filePath(stored)), last);
    }

    // Path's hint says where the file goes while Path names no folder, on a line under Path and
    // to a screen reader; the example comes back once Path ends in a separator.
    void pathHint()
    {
        Rig rig;
        TFormMestrel &w = *rig.w;
        showAndActivate(w);
        const QString example = QStringLiteral("ex: rozezizud/");
        QVERIFY(w.LabelPathHint->isVisible());
        QCOMPARE(w.LabelPathHint->text(), example);
        QVERIFY(!w.LabelPathWhere->isVisible());
        QCOMPARE(w.EditPath->accessibleDescription(), example);
        w.EditPath->clear();
        QTest::keyClicks(w.EditPath, QStringLiteral("rozezizud"));
        const QString where = QStringLiteral("the file goes to rozezizudZoziRuva.txt; end Path with / for a folder");
        QVERIFY(w.LabelPathWhere->isVisible());
        QVERIFY(!w.LabelPathHint->isVisible());
        QCOMPARE(w.LabelPathWhere->text(), where);
        QCOMPARE(w.EditPath->accessibleDescription(), where);
        // The file name follows File Name.
        w.RozezizudList->setText(QStringLiteral("Me.txt"));
        QCOMPARE(w.LabelPathWhere->text(), QStringLiteral("the file goes to rozezizudMe.txt; end Path with / for a folder"));
        QTest::keyClick(w.EditPath, Qt::Key_Backslash);
        QVERIFY(!w.LabelPathWhere->isVisible());
        QVERIFY(w.LabelPathHint->isVisible());
        QCOMPARE(w.EditPath->accessibleDescription(), example);
        // The hint line stays inside the panel, the progress bar where it was.
        const int bar = w.ProgressBarTransmit->geometry().top();
        w.EditPath->setText(QStringLiteral("a-rather-long-folder-name-without-its-end"));
        QVERIFY(w.LabelPathWhere->isVisible());
        QApplication::processEvents();
        QCOMPARE(w.ProgressBarTransmit->geometry().top(), bar);
        QVERIFY(w.GroupBoxPublisher->rect().contains(w.LabelPathWhere->geometry()));
    }

    // Once an upload went through, "My address for friends" changed is read back when it has
    // stayed as typed a moment, without another upload.
    void changedAddressReadBack()
    {
        Rig rig;
        rig.serveUploads();
        TFormMestrel &w = *rig.w;
        showAndActivate(w);
        const QString wrong = rig.web.url(QStringLiteral("/ZoziRuva.txt"));
        w.EditMyAddress->setText(wrong);
        w.ButtonOnlineOffline->click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.detail(), QStringLiteral("404 Not Found at %1: the web server does not serve the folder you upload to").arg(wrong));
        w.EditMyAddress->selectAll();
        QTest::keyClicks(w.EditMyAddress, rig.fileUrl());
        QVERIFY(w.Sharing.checking());
        QVERIFY(rig.settle());
        QCOMPARE(rig.detail(), QStringLiteral("friends can read your record at %1").arg(rig.fileUrl()));
        QCOMPARE(w.LabelStatusFtp->accessibleDescription(), rig.detail());
        QCOMPARE(rig.ftp.commands().filter(QStringLiteral("STOR")).size(), 1);
        QCOMPARE(rig.web.requests().size(), 2);
    }

    // A failed upload says why, not what a friend reads; nothing is read back, and the next upload
    // that goes through is read back again.
    void failedUploadIsNotReadBack()
    {
        Rig rig;
        rig.serveUploads();
        TFormMestrel &w = *rig.w;
        showAndActivate(w);
        w.EditMyAddress->setText(rig.fileUrl());
        w.ButtonOnlineOffline->click();
        QVERIFY(rig.settle());
        QCOMPARE(rig.detail(), QStringLiteral("friends can read your record at %1").arg(rig.fileUrl()));
        w.JvEditPassword->setText(QStringLiteral("wrong"));
        w.ButtonOnlineOffline->click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
        QVERIFY2(rig.detail().endsWith(QLatin1String("your friends still see you online")), qPrintable(rig.detail()));
        QCOMPARE(rig.web.requests().size(), 1);
        w.JvEditPassword->setText(QStringLiteral("s3cret"));
        w.ButtonOnlineOffline->click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), OfflineOk);
        QCOMPARE(rig.detail(), QStringLiteral("friends can read your record at %1").arg(rig.fileUrl()));
        QCOMPARE(rig.web.requests().size(), 2);
    }

    // Nothing typed: nothing is read back and the line stays empty; a host and path that give a
    // sound guess offer it, taken only by a click, never by itself.
    void proposalTakenByAClick()
    {
        Rig rig;
        TFormMestrel &w = *rig.w;
        showAndActivate(w);
        w.ButtonOnlineOffline->click();
        QVERIFY(rig.settle());
        QCOMPARE(w.LabelStatusFtp->text(), OnlineOk);
        QVERIFY(!w.LabelStatusFtpDetail->isVisible());
        QVERIFY(rig.web.requests().isEmpty());
        QVERIFY(!w.ButtonUseSuggestion->isVisible());
        QVERIFY(!w.ButtonCopyAddress->isEnabled());

        w.EditHost->setText(QStringLiteral("ftp.example.net"));
        w.EditPath->setText(QStringLiteral("public_html/rozezizud/"));
        const QString proposed = QStringLiteral("http://www.example.net/rozezizud/ZoziRuva.txt");
        QVERIFY(w.ButtonUseSuggestion->isVisible());
        QCOMPARE(w.EditMyAddress->placeholderText(), proposed);
        QVERIFY(w.EditMyAddress->text().isEmpty());
        QVERIFY(w.EditMyAddress->accessibleDescription().contains(proposed));
        // From the keyboard: the button takes focus, the space bar presses it.
        w.ButtonUseSuggestion->setFocus();
        QTest::keyClick(w.ButtonUseSuggestion, Qt::Key_Space);
        QCOMPARE(w.EditMyAddress->text(), proposed);
        QVERIFY(!w.ButtonUseSuggestion->isVisible());
        QVERIFY(w.ButtonCopyAddress->isEnabled());
        QVERIFY(w.EditMyAddress->hasFocus());
    }

    // "Copy address" and the tray menu's item: the address and the invitation link, enabled only
    // while the field holds an address.
    void copyAddress()
    {
        TrayArea::setAvailableForTesting(true);
        Rig rig;
        TFormMestrel &w = *rig.w;
        showAndActivate(w);
        // The tray icon and its menu come with the first hide to the tray.
        w.JvCaptionButton1->click();
        QVERIFY(w.TrayCopyAddress);
        emit w.trayMenu()->aboutToShow();
        QVERIFY(!w.TrayCopyAddress->isEnabled());
        w.TrayShow->trigger();
        QVERIFY(w.isVisible());
        QVERIFY(!w.ButtonCopyAddress->isEnabled());
        w.EditMyAddress->setText(QStringLiteral("www.example.net/ZoziRuva.txt"));
        QVERIFY(!w.ButtonCopyAddress->isEnabled());
        QVERIFY(w.EditMyAddress->accessibleDescription().contains(QLatin1String("is not an http:// or https:// web address")));

        w.EditMyAddress->setText(QStringLiteral("https://www.example.net/~zed/ZoziRuva.txt"));
        QVERIFY(w.ButtonCopyAddress->isEnabled());
        QVERIFY(w.TrayCopyAddress->isEnabled());
        const QString expected = QStringLiteral("https://www.example.net/~zed/ZoziRuva.txt\n"
                                                "dorvane:add?url=https%3A%2F%2Fwww.example.net%2F~zed%2FZoziRuva.txt&name=Zed");
        QGuiApplication::clipboard()->clear();
        w.ButtonCopyAddress->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(w.ButtonCopyAddress->text(), QStringLiteral("Copied"));
        QTRY_COMPARE_WITH_TIMEOUT(w.ButtonCopyAddress->text(), QStringLiteral("Copy address"), 5000);

        QGuiApplication::clipboard()->clear();
        w.TrayCopyAddress->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // The link opens this program's Add Site dialog filled in (another installation's, in
        // the install test).
        QVERIFY(shownTexts().isEmpty());
    }

    // settings.ini gains the [Share] section only once the field has been filled in; the field
    // comes back at the next start, and emptied stays empty.
    void keptInSettings()
    {
        Workspace ws;
        writeFile(QDir(ws.workDir()).filePath(QStringLiteral("SitesList.txt")), QByteArray());
        const QString file = ws.path(QStringLiteral("settings.ini"));
        const QString address = QStringLiteral("https://www.example.net/~zed/ZoziRuva.txt");
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            w.SaveSettings();
            QVERIFY(!shareValue(file));
            w.EditMyAddress->setText(address);
            // Hidden to the tray: taken into the store and the file.
            w.hide();
            QCOMPARE(shareValue(file).value_or(""), address.toStdString());
        }
        {
            TFormMestrel w(ws.config());
            showAndActivate(w);
            QCOMPARE(w.EditMyAddress->text(), address);
            w.EditMyAddress->clear();
            w.SaveSettings();
            QCOMPARE(shareValue(file).value_or("<missing>"), std::string());
        }
    }
};

QTEST_MAIN(TestShare)
#include "tst_share.moc"
