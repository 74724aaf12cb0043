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
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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
        QTest::addColumn<QString>("served"); // "uploads", "another folder", "redirect", "cache"
        QTest::addColumn<int>("clicks");     // 1: online, 2: online then offline
        QTest::addColumn<QString>("line");   // %1: the address
        QTest::newRow("the web server serves the upload folder")
            << "uploads" << 1 << "friends can read your record at %1";
        QTest::newRow("the offline record read back")
            << "uploads" << 2 << "friends can read your record at %1";
        QTest::newRow("the web root is another folder")
            << "another folder" << 1 << "404 Not Found at %1: the web server does not serve the folder you upload to";
        QTest::newRow("http redirects to https")
            << "redirect" << 1
            << "the address answers with a redirect to https://www.example.net/rozezizud/ZoziRuva.txt; use that address";
        QTest::newRow("a cache keeps the online record")
            << "cache" << 2 << "the record read back is older: a cache between you and your friends may delay them";
    }

    void readBackAfterUpload()
    {
        QFETCH(QString, served);
        QFETCH(int, clicks);
        QFETCH(QString, line);

        Rig rig;
        const QString path = QStringLiteral("/rozezizud/ZoziRuva.txt");
        if (served == QLatin1String("uploads"))
            rig.serveUploads();
        else if (served == QLatin1String("redirect"))
            rig.web.route(path, 301, QStringLiteral("Moved Permanently"), QByteArray(),
                          QJsonObject{{"headers", QJsonObject{{"Location", "https://www.example.net/rozezizud/ZoziRuva.txt"}}}});
        else if (served == QLatin1String("cache"))
            rig.web.route(path, 200, QStringLiteral("OK"), OnlineRecord);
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
            QCOMPARE(request, QStringLiteral("GET %1 %2").arg(path, QLatin1String(HttpClient::UserAgent)));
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
