// The publisher panel's "Protocol" on the real main window (offscreen): the choice by keyboard and
// what follows it (the port, "Passive Mode"), its place in settings.ini, and the question about a
// server's key against real FTPS and SFTP servers on loopback: asked once and remembered with
// the settings, a No that sends nothing, a changed key refused without a question, and a close
// that never asks.
#include "DialogSupport.h"
#include "SecureServers.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/UnitMestrel.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace TestSupport;

Q_DECLARE_METATYPE(UploadProtocol)

namespace {

const QByteArray OnlineRecord = "Ip: 203.0.113.7:11676 NickName: Bob::\r\n";

// Chooses a protocol as a user does from the keyboard: to the top of the list, then down.
void choose(TFormMestrel &w, UploadProtocol protocol)
{
    QComboBox *box = w.ComboBoxProtocol;
    while (box->currentIndex() > 0)
        QTest::keyClick(box, Qt::Key_Up);
    while (box->currentData().toInt() != static_cast<int>(protocol) && box->currentIndex() < box->count() - 1)
        QTest::keyClick(box, Qt::Key_Down);
}

bool settle(TFormMestrel &w)
{
    return QTest::qWaitFor([&]() { return !w.publishRunning(); }, 40000);
}

void closeAnswering(TFormMestrel &w, Dialogs::Answer answer)
{
    Dialogs::setNextAnswer(answer);
    closeWindow(w);
}

} // namespace

class TestServerKeys : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUser> User;
    // The address-echo service the windows ask, so an online record carries an address.
    std::unique_ptr<HttpFixture> Echo;

    MestrelConfig configOf(const Workspace &ws) const
    {
        MestrelConfig config = ws.config();
        config.wanService1 = Echo->hostPort();
        return config;
    }

    // A window of `ws` set to publish to the loopback server as the account.
    std::unique_ptr<TFormMestrel> window(const Workspace &ws, UploadProtocol protocol, int port,
                                         const MestrelConfig *config = nullptr)
    {
        auto w = std::make_unique<TFormMestrel>(config ? *config : configOf(ws));
        w->JvDBSpinEditPort->setMaximum(65535); // the loopback server's port lies beyond 1000
        w->EditHost->setText(QStringLiteral("127.0.0.1"));
        w->EditUser->setText(User->name());
        w->JvEditPassword->setText(User->password());
        choose(*w, protocol);
        w->JvDBSpinEditPort->setValue(port);
        w->CheckBoxPassiveMode->setChecked(true);
        w->EditPath->setText(QStringLiteral("rozezizud/"));
        w->EditNickName->setText(QStringLiteral("Bob"));
        return w;
    }
    QByteArray remote() const { return readFile(QDir(User->home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"))); }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        Dialogs::setAutomatic(true);
        Echo = std::make_unique<HttpFixture>();
        Echo->route(QStringLiteral("/"), 200, QStringLiteral("OK"), "<title>Find My IP Address : 203.0.113.7</title>");
        if (secureServersMissing().isEmpty())
            User = std::make_unique<TestUser>();
    }

    void cleanupTestCase()
    {
        User.reset();
        Echo.reset();
    }

    void init()
    {
        Dialogs::clearShown();
        if (User) {
            User->clearHome();
            User->makeFolder(QStringLiteral("rozezizud"));
        }
    }

    // The port follows the protocol while it is at the old one's default; "Passive Mode" applies
    // to FTP and FTPS only.
    void protocolChoice_data()
    {
        QTest::addColumn<UploadProtocol>("from");
        QTest::addColumn<int>("port");
        QTest::addColumn<UploadProtocol>("to");
        QTest::addColumn<int>("portAfter");
        QTest::addColumn<bool>("passiveApplies");
        QTest::newRow("FTP to SFTP") << UploadProtocol::Ftp << 21 << UploadProtocol::Sftp << 22 << false;
        QTest::newRow("SFTP to FTP") << UploadProtocol::Sftp << 22 << UploadProtocol::Ftp << 21 << true;
        QTest::newRow("FTP to FTPS") << UploadProtocol::Ftp << 21 << UploadProtocol::Ftps << 21 << true;
        QTest::newRow("SFTP to FTPS") << UploadProtocol::Sftp << 22 << UploadProtocol::Ftps << 21 << true;
        QTest::newRow("a chosen port stays") << UploadProtocol::Ftp << 990 << UploadProtocol::Sftp << 990 << false;
        QTest::newRow("SFTP's port stays for SFTP") << UploadProtocol::Ftps << 22 << UploadProtocol::Sftp << 22 << false;
        QTest::newRow("FTP to WebDAV") << UploadProtocol::Ftp << 21 << UploadProtocol::WebDav << 443 << false;
        QTest::newRow("WebDAV to SFTP") << UploadProtocol::WebDav << 443 << UploadProtocol::Sftp << 22 << false;
    }

    void protocolChoice()
    {
        QFETCH(UploadProtocol, from);
        QFETCH(int, port);
        QFETCH(UploadProtocol, to);
        QFETCH(int, portAfter);
        QFETCH(bool, passiveApplies);
        Workspace ws;
        TFormMestrel w(ws.config());
        QCOMPARE(w.protocol(), UploadProtocol::Ftp);
        QCOMPARE(w.ComboBoxProtocol->currentText(), QStringLiteral("FTP"));
        choose(w, from);
        w.JvDBSpinEditPort->setValue(port);
        choose(w, to);
        QCOMPARE(w.protocol(), to);
        QCOMPARE(w.ComboBoxProtocol->currentText(), QString::fromLatin1(Protocols::name(to)));
        QCOMPARE(w.JvDBSpinEditPort->value(), portAfter);
        QCOMPARE(w.CheckBoxPassiveMode->isEnabled(), passiveApplies);
    }

    // The choice has its caption as its name for screen readers, and sits between the password
    // and the port in the tab order.
    void protocolAccessible()
    {
        Workspace ws;
        TFormMestrel w(ws.config());
        QLabel *caption = nullptr;
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (label->buddy() == w.ComboBoxProtocol)
                caption = label;
        }
        QVERIFY(caption);
        QCOMPARE(caption->text(), QStringLiteral("Protocol"));
        QCOMPARE(w.ComboBoxProtocol->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        QWidget *next = w.JvEditPassword->nextInFocusChain();
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        QCOMPARE(next, w.ComboBoxProtocol);
        next = w.ComboBoxProtocol->nextInFocusChain();
        while (next && next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        QCOMPARE(next, w.JvDBSpinEditPort);
    }

    // The choice is kept in settings.ini after the twelve values, and comes back with its port.
    void protocolKept()
    {
        Workspace ws;
        const QString file = ws.path(QStringLiteral("settings.ini"));
        {
            TFormMestrel w(ws.config());
            w.show();
            QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
            choose(w, UploadProtocol::Sftp);
            closeAnswering(w, Dialogs::Answer::Yes);
            QVERIFY(!w.isVisible());
        }
        const QByteArray bytes = readFile(file);
        QVERIFY2(bytes.contains("JvSpinEditRefreshTransmit_Value=00000000000000F00440\r\nComboBoxProtocol_Text=SFTP\r\n"),
                 bytes.constData());
        TFormMestrel again(ws.config());
        QCOMPARE(again.protocol(), UploadProtocol::Sftp);
        QCOMPARE(again.ComboBoxProtocol->currentText(), QStringLiteral("SFTP"));
        QCOMPARE(again.JvDBSpinEditPort->value(), 22);
        QVERIFY(!again.CheckBoxPassiveMode->isEnabled());
    }

    // The first "Go Online" to a server nobody vouches for asks once, showing the key; Yes
    // publishes and keeps the key with the settings, so no run asks again, in this start or the
    // next; No sends nothing and says why.
    void question_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("kind");
        // The key's type, named before its fingerprint, and the command that shows the same on
        // the server.
        QTest::addColumn<QString>("typeNamed");
        QTest::addColumn<QString>("serverCommand");
        const QString certificate = QStringLiteral("certificate that this computer cannot vouch for (self-signed certificate)");
        const QString certificateType = QStringLiteral("TLS certificate for localhost, issued by localhost (ECDSA, 256 bits)");
        const QString openssl = QStringLiteral("openssl x509 -noout -fingerprint -sha256 -in CERTIFICATE-FILE");
        const QString hostKey = QStringLiteral("host key that this computer cannot vouch for (not seen before)");
        const QString hostKeyType = QStringLiteral("Ed25519 SSH host key (ssh-ed25519)");
        const QString keygen = QStringLiteral("ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub");
        QTest::newRow("FTPS, Yes") << UploadProtocol::Ftps << true << certificate << certificateType << openssl;
        QTest::newRow("FTPS, No") << UploadProtocol::Ftps << false << certificate << certificateType << openssl;
        QTest::newRow("SFTP, Yes") << UploadProtocol::Sftp << true << hostKey << hostKeyType << keygen;
        QTest::newRow("SFTP, No") << UploadProtocol::Sftp << false << hostKey << hostKeyType << keygen;
    }

    void question()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(bool, yes);
        QFETCH(QString, kind);
        QFETCH(QString, typeNamed);
        QFETCH(QString, serverCommand);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(protocol, *User);
        QVERIFY(server.ok());
        const QString fingerprint = QString::fromStdString(server.fingerprint());
        const QString name = QString::fromLatin1(Protocols::name(protocol));
        const QString knownLine = name.toLower() + QStringLiteral("://127.0.0.1:%1=").arg(server.port()) + fingerprint;
        Workspace ws;
        {
            auto w = window(ws, protocol, server.port());
            w->show();
            QVERIFY(QTest::qWaitFor([&]() { return w->activated(); }, 20000));
            Dialogs::clearShown();
            Dialogs::setNextAnswer(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);
            w->ButtonOnlineOffline->click();
            QVERIFY(settle(*w));
            const QList<Dialogs::Shown> shown = Dialogs::shown();
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown.first().caption, QStringLiteral("Unknown server"));
            QCOMPARE(shown.first().buttons, Dialogs::Buttons::YesNo);
            const QString text = shown.first().text;
            QVERIFY2(text.startsWith(QStringLiteral("The %1 server 127.0.0.1, port %2, shows a %3.")
                                         .arg(name).arg(server.port()).arg(kind)),
                     qPrintable(text));
            QVERIFY2(text.contains(typeNamed + QStringLiteral(", SHA-256 fingerprint:\n") + fingerprint + QLatin1Char('\n')),
                     qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("On the server, this command shows the same fingerprint:\n") + serverCommand
                                   + QLatin1Char('\n')),
                     qPrintable(text));
            QVERIFY(!text.contains(User->password()));
            if (yes) {
                QCOMPARE(w->LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
                QCOMPARE(remote(), OnlineRecord);
                // Going offline asks nothing.
                Dialogs::clearShown();
                w->ButtonOnlineOffline->click();
                QVERIFY(settle(*w));
                QCOMPARE(w->LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are OFFLINE)"));
                QVERIFY(Dialogs::shown().isEmpty());
            } else {
                QCOMPARE(w->LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
                const QString reason = QString::fromStdString(w->PresencePublisher.lastReason());
                QVERIFY2(reason.startsWith(QStringLiteral("not accepted: ")) && reason.contains(fingerprint), qPrintable(reason));
                QVERIFY(!reason.contains(User->password()));
                QCOMPARE(toolTipShows(w->LabelStatusFtp->toolTip()), reason);
                QVERIFY(server.settle());
                QVERIFY(!server.loginSent());
                QVERIFY(!QFile::exists(QDir(User->home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"))));
            }
            closeAnswering(*w, Dialogs::Answer::Yes);
        }
        const QByteArray settings = readFile(ws.path(QStringLiteral("settings.ini")));
        QCOMPARE(settings.contains("[KnownServers]\r\n" + knownLine.toLatin1() + "\r\n"), yes);
        QVERIFY(!settings.contains(User->password().toLatin1()));
        if (!yes)
            return;
        // The next start publishes without a question.
        QFile::remove(QDir(User->home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt")));
        TFormMestrel next(configOf(ws));
        QCOMPARE(next.protocol(), protocol);
        // The loopback server's port lies beyond what the file keeps (1 to 1000).
        next.JvDBSpinEditPort->setMaximum(65535);
        next.JvDBSpinEditPort->setValue(server.port());
        Dialogs::clearShown();
        next.ButtonOnlineOffline->click();
        QVERIFY(settle(next));
        QVERIFY(Dialogs::shown().isEmpty());
        QCOMPARE(next.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
        QCOMPARE(remote(), OnlineRecord);
    }

    // A server that shows another key than the one accepted is refused without a question, and
    // nothing reaches it; the reason names both keys.
    void changedKey_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::newRow("FTPS") << UploadProtocol::Ftps;
        QTest::newRow("SFTP") << UploadProtocol::Sftp;
    }

    void changedKey()
    {
        QFETCH(UploadProtocol, protocol);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(protocol, *User);
        QVERIFY(server.ok());
        const std::string accepted = server.fingerprint();
        Workspace ws;
        auto w = window(ws, protocol, server.port());
        Dialogs::setNextAnswer(Dialogs::Answer::Yes);
        w->ButtonOnlineOffline->click();
        QVERIFY(settle(*w));
        QCOMPARE(w->LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
        QFile::remove(QDir(User->home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt")));

        QVERIFY(server.renew());
        Dialogs::clearShown();
        w->Transmitter();
        QVERIFY(settle(*w));
        QVERIFY(Dialogs::shown().isEmpty());
        QCOMPARE(w->LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
        const std::string reason = w->PresencePublisher.lastReason();
        QVERIFY2(reason.find("has changed") != std::string::npos && reason.find(accepted) != std::string::npos
                     && reason.find(server.fingerprint()) != std::string::npos,
                 reason.c_str());
        // The window shows the reason as the status line's tip.
        QCOMPARE(toolTipShows(w->LabelStatusFtp->toolTip()), QString::fromStdString(reason));
        QVERIFY(!QFile::exists(QDir(User->home()).filePath(QStringLiteral("rozezizud/ZoziRuva.txt"))));
        if (server.ftps())
            QCOMPARE(server.ftps()->commands().filter(QStringLiteral("USER ")).size(), 1);
    }

    // WebDAV as a new user tries it, against Apache's mod_dav on loopback with a self-signed
    // certificate: chosen from the keyboard, its port 443, "Go Online" asks about the certificate
    // once, Yes publishes the record in place ("FTP OK! (You are ONLINE)"), the certificate is kept
    // under webdav://, going offline puts the offline record; a wrong password says why.
    void webDav()
    {
        if (const QString why = webDavServerMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        TestCertificates certificates;
        const TestCertificates::Pair pair = certificates.selfSigned(QStringLiteral("localhost"));
        const QString password = QStringLiteral("Pw-web space");
        WebDavFixture server(pair, QStringLiteral("bob"), password);
        QVERIFY(server.ok());
        const QString fingerprint = TestCertificates::fingerprint(pair.certificate);
        const QString file = server.folder(QStringLiteral("dav/rozezizud/ZoziRuva.txt"));
        server.makeFolder(QStringLiteral("dav/rozezizud"));
        Workspace ws;
        {
            TFormMestrel w(configOf(ws));
            w.show();
            QVERIFY(QTest::qWaitFor([&]() { return w.activated(); }, 20000));
            choose(w, UploadProtocol::WebDav);
            QCOMPARE(w.ComboBoxProtocol->currentText(), QStringLiteral("WebDAV"));
            QCOMPARE(w.JvDBSpinEditPort->value(), 443);
            QVERIFY(!w.CheckBoxPassiveMode->isEnabled());
            w.JvDBSpinEditPort->setMaximum(65535); // the loopback server's port lies beyond 1000
            w.JvDBSpinEditPort->setValue(server.port());
            w.EditHost->setText(QStringLiteral("127.0.0.1"));
            w.EditUser->setText(QStringLiteral("bob"));
            w.JvEditPassword->setText(QStringLiteral("wrong"));
            w.EditPath->setText(QStringLiteral("dav/rozezizud/"));
            w.EditNickName->setText(QStringLiteral("Bob"));

            Dialogs::clearShown();
            Dialogs::setNextAnswer(Dialogs::Answer::Yes);
            w.ButtonOnlineOffline->click();
            QVERIFY(settle(w));
            const QList<Dialogs::Shown> shown = Dialogs::shown();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().text.startsWith(
                         QStringLiteral("The WebDAV server 127.0.0.1, port %1, shows a certificate that this computer "
                                        "cannot vouch for (self-signed certificate).")
                             .arg(server.port())),
                     qPrintable(shown.first().text));
            QVERIFY(shown.first().text.contains(fingerprint));
            QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
            QCOMPARE(QString::fromStdString(w.PresencePublisher.lastReason()), QStringLiteral("login refused: 401 Unauthorized"));
            QVERIFY(!QFile::exists(file));

            // The certificate is accepted already: the right password publishes without a question.
            w.JvEditPassword->setText(password);
            Dialogs::clearShown();
            w.Transmitter();
            QVERIFY(settle(w));
            QVERIFY(Dialogs::shown().isEmpty());
            QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are ONLINE)"));
            QCOMPARE(readFile(file), OnlineRecord);
            QVERIFY(server.log().contains(QStringLiteral("PUT /dav/rozezizud/ZoziRuva.txt 201 bob")));

            w.ButtonOnlineOffline->click();
            QVERIFY(settle(w));
            QCOMPARE(w.LabelStatusFtp->text(), QStringLiteral("FTP OK! (You are OFFLINE)"));
            QCOMPARE(readFile(file), QByteArray("Ip: OFFLINE:11676 NickName: Bob::\r\n"));
            QVERIFY(server.log().contains(QStringLiteral("PUT /dav/rozezizud/ZoziRuva.txt 204 bob")));
            closeAnswering(w, Dialogs::Answer::Yes);
        }
        const QByteArray settings = readFile(ws.path(QStringLiteral("settings.ini")));
        QVERIFY2(settings.contains("ComboBoxProtocol_Text=WebDAV\r\n"), settings.constData());
        QVERIFY2(settings.contains(("[KnownServers]\r\nwebdav://127.0.0.1:" + QString::number(server.port()) + QLatin1Char('=')
                                    + fingerprint + QStringLiteral("\r\n")).toLatin1()),
                 settings.constData());
        QVERIFY(!settings.contains(password.toLatin1()));
        TFormMestrel again(configOf(ws));
        QCOMPARE(again.protocol(), UploadProtocol::WebDav);
    }

    // The close's offline publication to a server nobody vouches for asks nothing: the program
    // closes at once.
    void closeNeverAsks()
    {
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(UploadProtocol::Sftp, *User);
        QVERIFY(server.ok());
        Workspace ws;
        auto w = window(ws, UploadProtocol::Sftp, server.port());
        w->show();
        QVERIFY(QTest::qWaitFor([&]() { return w->activated(); }, 20000));
        QCOMPARE(w->EditWanIp->text(), QStringLiteral("203.0.113.7"));
        Dialogs::clearShown();
        closeAnswering(*w, Dialogs::Answer::Yes);
        QVERIFY(!w->isVisible());
        QCOMPARE(shownTexts(), QStringList{QStringLiteral("Are you sure that you want to exit?")});
        QCOMPARE(w->LabelStatusFtp->text(), QStringLiteral("PROBLEM!"));
        QVERIFY(server.settle());
        QVERIFY(!server.loginSent());
    }
};

QTEST_MAIN(TestServerKeys)
#include "tst_serverkeys.moc"
