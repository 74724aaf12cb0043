// Uploads by FTPS and SFTP against real servers on loopback (vsftpd with a certificate made by
// openssl, sshd with host keys made by ssh-keygen): the key a server shows is judged before the
// login goes out, an accepted key lets the upload through, another one stops it, a certificate
// from a trusted authority needs no acceptance; logins, folders and time limits as for FTP.
#include "NetworkSupport.h"
#include "SecureServers.h"
#include "TestSupport.h"

#include "platform/FtpUploader.h"
#include "platform/HttpClient.h"
#include "platform/ServerTrust.h"
#include "platform/Upload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <pwd.h>
#endif

#include <csignal>
#include <cstdio>
#include <memory>

using namespace TestSupport;

// Makes the enum usable as a data column type, so addColumn, newRow and QFETCH can carry its
// values. The macro has to stand outside any namespace and before the first use of the type in a
// column.
Q_DECLARE_METATYPE(UploadProtocol)
Q_DECLARE_METATYPE(TransferFailure)

namespace {

} // namespace

class TestSecureUpload : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestUser> User;
    // Holds the local file that job() writes for upload; the directory goes when the test object
    // does.
    QTemporaryDir Local;

    UploadJob job(UploadProtocol protocol, int port, const QByteArray &content, const QString &remote,
                  const std::string &accepted = {})
    {
        UploadJob upload;
        upload.protocol = protocol;
        upload.host = "127.0.0.1";
        upload.port = port;
        upload.user = User ? User->name().toStdString() : "friend";
        upload.password = User ? User->password().toStdString() : "s3cret";
        upload.passive = true;
        upload.remoteName = remote.toStdString();
        upload.localFile = Local.filePath(QStringLiteral("ZoziRuva.txt")).toStdString();
        upload.acceptedKey = accepted;
        writeFile(Local.filePath(QStringLiteral("ZoziRuva.txt")), content);
        return upload;
    }
    QByteArray remote(const QString &name) const { return readFile(QDir(User->home()).filePath(name)); }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        if (secureServersMissing().isEmpty())
            User = std::make_unique<TestUser>();
    }

    // Removes the account at the end of the tests instead of leaving it to the destruction of the
    // test object.
    void cleanupTestCase() { User.reset(); }

    // The system accounts the servers log in: a shell that cannot log in, a password of each
    // account's own, and gone once the run is, however it ends. Run again with
    // DORVANE_TEST_ACCOUNT_HOLDER set, this function makes one, prints the names, and dies by
    // SIGKILL, which no cleanup of its own survives.
    void testAccounts()
    {
#ifdef Q_OS_WIN
        QSKIP("the test accounts are Linux's (getpwnam, su, SIGKILL): the Linux build checks them");
#else
        if (!User)
            QSKIP(qPrintable(secureServersMissing()));
        if (qEnvironmentVariableIsSet("DORVANE_TEST_ACCOUNT_HOLDER")) {
            TestUser held;
            std::printf("%s %s\n", qPrintable(User->name()), qPrintable(held.name()));
            std::fflush(stdout);
            ::raise(SIGKILL);
        }
        QString name;
        {
            TestUser other;
            QVERIFY2(other.ok(), qPrintable(other.why()));
            name = other.name();
            QVERIFY(name != User->name());
            QVERIFY(other.password() != User->password());
            const passwd *account = ::getpwnam(qPrintable(name));
            QVERIFY(account);
            QCOMPARE(QString::fromLocal8Bit(account->pw_shell), QStringLiteral("/usr/sbin/nologin"));
            // Its shell runs nothing: no command, no login.
            QProcess su;
            su.setProcessChannelMode(QProcess::MergedChannels);
            su.start(QStringLiteral("su"), {name, QStringLiteral("-c"), QStringLiteral("echo logged-in")});
            QVERIFY(su.waitForFinished(20000));
            QVERIFY(su.exitCode() != 0);
            QVERIFY(!su.readAll().contains("logged-in"));
        }
        QVERIFY(!::getpwnam(qPrintable(name)));

        QProcess holder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DORVANE_TEST_ACCOUNT_HOLDER"), QStringLiteral("1"));
        holder.setProcessEnvironment(environment);
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("testAccounts")});
        QVERIFY(holder.waitForFinished(60000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        const QStringList names = QString::fromLocal8Bit(holder.readAllStandardOutput())
                                      .split(QLatin1Char('\n'))
                                      .filter(QStringLiteral("dorvane-t"))
                                      .value(0)
                                      .split(QLatin1Char(' '));
        QCOMPARE(names.size(), 2);
        for (const QString &left : names)
            QVERIFY2(QTest::qWaitFor([&]() { return !::getpwnam(qPrintable(left)); }, 10000), qPrintable(left));
#endif
    }

    void init()
    {
        HttpClient::setTrustedCertificates({});
        if (User)
            User->clearHome();
    }

    // "Path" + "File Name" mean the same on the three: relative to the login folder, unless the
    // name begins with "/".
    void urls_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("url");
        QTest::newRow("SFTP, into a folder") << UploadProtocol::Sftp << "rozezizud/Z.txt"
                                             << "sftp://h:22/~/rozezizud/Z.txt";
        QTest::newRow("SFTP, the login folder") << UploadProtocol::Sftp << "Z.txt" << "sftp://h:22/~/Z.txt";
        QTest::newRow("SFTP, absolute") << UploadProtocol::Sftp << "/www/Z.txt" << "sftp://h:22/www/Z.txt";
        QTest::newRow("SFTP, encoded") << UploadProtocol::Sftp << "a b#.txt" << "sftp://h:22/~/a%20b%23.txt";
        QTest::newRow("FTPS as FTP") << UploadProtocol::Ftps << "rozezizud/Z.txt" << "ftp://h:22/rozezizud/Z.txt";
        QTest::newRow("SFTP, a folder ended with a backslash") << UploadProtocol::Sftp << "rozezizud\\Z.txt"
                                                               << "sftp://h:22/~/rozezizud/Z.txt";
        QTest::newRow("SFTP, absolute with backslashes") << UploadProtocol::Sftp << "\\www\\Z.txt"
                                                         << "sftp://h:22/www/Z.txt";
    }

    void urls()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(QString, remote);
        QFETCH(QString, url);
        QCOMPARE(QString::fromStdString(Uploads::url(protocol, "h", 22, remote.toStdString())), url);
    }

    // A host key is named by the algorithm ssh-keygen names, with the fingerprint it prints and
    // the file OpenSSH keeps that key in; a certificate's key by the name openssl gives it.
    void keyWords_data()
    {
        QTest::addColumn<QString>("keygenType"); // as ssh-keygen -t takes it
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("serverCommand");
        QTest::newRow("Ed25519") << "ed25519" << "Ed25519 SSH host key (ssh-ed25519)"
                                 << "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub";
        // No size is passed to ssh-keygen, so this row relies on its default of 256 bits for
        // ECDSA, which gives nistp256.
        QTest::newRow("ECDSA 256") << "ecdsa" << "ECDSA SSH host key (ecdsa-sha2-nistp256)"
                                   << "ssh-keygen -lf /etc/ssh/ssh_host_ecdsa_key.pub";
        QTest::newRow("RSA") << "rsa" << "RSA SSH host key (ssh-rsa)" << "ssh-keygen -lf /etc/ssh/ssh_host_rsa_key.pub";
    }

    void keyWords()
    {
        QFETCH(QString, keygenType);
        QFETCH(QString, kind);
        QFETCH(QString, serverCommand);
        const QString sshKeygen = hostProgram(QStringLiteral("ssh-keygen"));
        if (sshKeygen.isEmpty())
            QSKIP("ssh-keygen is not installed (openssh-client)");
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("host_key"));
        auto keygen = [&sshKeygen](const QStringList &arguments) {
            HostProcess p;
            p.start(sshKeygen, arguments);
            p.closeWriteChannel();
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
                ? p.readAllStandardOutput()
                : QByteArray();
        };
        keygen({QStringLiteral("-q"), QStringLiteral("-t"), keygenType, QStringLiteral("-N"), QString(),
                QStringLiteral("-f"), key});
        // "256 SHA256:... comment (ED25519)"
        const QList<QByteArray> words = keygen({QStringLiteral("-lf"), key + QStringLiteral(".pub")}).trimmed().split(' ');
        QVERIFY2(words.size() >= 3, words.join(' ').constData());
        const QByteArray blob = QByteArray::fromBase64(readFile(key + QStringLiteral(".pub")).split(' ').value(1));
        const auto *bytes = reinterpret_cast<const unsigned char *>(blob.constData());
        const std::string type = ServerCheck::sshKeyType(bytes, static_cast<size_t>(blob.size()));
        QCOMPARE(QString::fromStdString(ServerCheck::sshFingerprint(bytes, static_cast<size_t>(blob.size()))),
                 QString::fromLatin1(words.value(1)));
        const ServerKey described = ServerCheck::describeSshKey(type);
        QCOMPARE(QString::fromStdString(described.kind), kind);
        QCOMPARE(QString::fromStdString(described.serverCommand), serverCommand);
        const QString keygenWords = QString::fromLatin1(words.last()).remove(QLatin1Char('(')).remove(QLatin1Char(')'));
        QVERIFY2(kind.startsWith(keygenWords + QLatin1Char(' '), Qt::CaseInsensitive), qPrintable(keygenWords));
    }

    void certificateAlgorithm_data()
    {
        QTest::addColumn<QString>("openSsl");
        QTest::addColumn<QString>("words");
        QTest::newRow("EC") << "EC" << "ECDSA";
        QTest::newRow("RSA") << "RSA" << "RSA";
        QTest::newRow("ED25519") << "ED25519" << "Ed25519";
        // A name with no wording of its own comes back unchanged instead of as an error or an
        // empty text.
        QTest::newRow("unknown, as given") << "SM2" << "SM2";
    }

    void certificateAlgorithm()
    {
        QFETCH(QString, openSsl);
        QFETCH(QString, words);
        QCOMPARE(QString::fromStdString(ServerCheck::certificateAlgorithm(openSsl.toStdString())), words);
    }

    // The first connection stops at the key nobody vouches for, before the login, and reports
    // it; once accepted, the upload goes through; another key on the same server is refused.
    void firstContact_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        // Left empty in the FTPS row, where the server shows a certificate and not a host key.
        QTest::addColumn<QString>("sshKeyType");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("serverCommand");
        QTest::newRow("FTPS, self-signed certificate")
            << UploadProtocol::Ftps << QString() << "TLS certificate for localhost, issued by localhost (ECDSA, 256 bits)"
            << "self-signed certificate" << "openssl x509 -noout -fingerprint -sha256 -in CERTIFICATE-FILE";
        QTest::newRow("SFTP, Ed25519 host key")
            << UploadProtocol::Sftp << "ed25519" << "Ed25519 SSH host key (ssh-ed25519)" << "not seen before"
            << "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub";
        QTest::newRow("SFTP, ECDSA host key")
            << UploadProtocol::Sftp << "ecdsa" << "ECDSA SSH host key (ecdsa-sha2-nistp256)" << "not seen before"
            << "ssh-keygen -lf /etc/ssh/ssh_host_ecdsa_key.pub";
    }

    void firstContact()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(QString, sshKeyType);
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QFETCH(QString, serverCommand);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(protocol, *User, sshKeyType);
        QVERIFY(server.ok());
        User->makeFolder(QStringLiteral("rozezizud"));
        const std::string fingerprint = server.fingerprint();
        QVERIFY(!fingerprint.empty());

        const UploadResult first = uploadAndWait(job(protocol, server.port(), "first", QStringLiteral("rozezizud/Z.txt")));
        QVERIFY(!first.ok);
        QCOMPARE(first.failure, TransferFailure::UnknownServerKey);
        QVERIFY(first.serverKey);
        QCOMPARE(first.serverKey->fingerprint, fingerprint);
        QCOMPARE(QString::fromStdString(first.serverKey->kind), kind);
        QCOMPARE(QString::fromStdString(first.serverKey->why), why);
        QCOMPARE(QString::fromStdString(first.serverKey->serverCommand), serverCommand);
        QVERIFY2(first.reason.find(fingerprint) != std::string::npos, first.reason.c_str());
        QVERIFY(server.settle());
        QVERIFY(!server.loginSent());
        if (protocol == UploadProtocol::Ftps)
            QCOMPARE(server.ftps()->commands(), QStringList{QStringLiteral("AUTH TLS")});
        QVERIFY(!QFile::exists(QDir(User->home()).filePath(QStringLiteral("rozezizud/Z.txt"))));

        const UploadResult accepted =
            uploadAndWait(job(protocol, server.port(), "accepted", QStringLiteral("rozezizud/Z.txt"), fingerprint));
        QVERIFY2(accepted.ok, accepted.reason.c_str());
        QCOMPARE(remote(QStringLiteral("rozezizud/Z.txt")), QByteArray("accepted"));
        // The server's account of a login, missing above, is there now.
        QVERIFY(QTest::qWaitFor([&]() { return server.loginSent(); }, 5000));

        QVERIFY(server.renew());
        const std::string renewed = server.fingerprint();
        QVERIFY(renewed != fingerprint);
        const UploadResult changed =
            uploadAndWait(job(protocol, server.port(), "changed", QStringLiteral("rozezizud/Z.txt"), fingerprint));
        QVERIFY(!changed.ok);
        QCOMPARE(changed.failure, TransferFailure::ServerKeyChanged);
        QVERIFY(changed.serverKey);
        QCOMPARE(changed.serverKey->fingerprint, renewed);
        QVERIFY2(changed.reason.find(renewed) != std::string::npos && changed.reason.find(fingerprint) != std::string::npos,
                 changed.reason.c_str());
        QCOMPARE(remote(QStringLiteral("rozezizud/Z.txt")), QByteArray("accepted"));
        if (protocol == UploadProtocol::Ftps)
            QCOMPARE(server.ftps()->commands().filter(QStringLiteral("USER ")).size(), 1);
    }

    // A certificate the trusted authorities vouch for, for the host's name, needs no acceptance;
    // one for another name, or from an authority nobody trusts, does.
    void vouchedCertificate_data()
    {
        QTest::addColumn<QString>("altName");
        QTest::addColumn<bool>("authorityTrusted");
        QTest::addColumn<QString>("why"); // empty: uploaded without acceptance
        QTest::newRow("for 127.0.0.1, trusted authority") << "IP:127.0.0.1" << true << "";
        QTest::newRow("for another name") << "DNS:elsewhere.test" << true << "issued for another name than 127.0.0.1";
        // Here init() has left the list of trusted certificates empty and the test adds nothing to
        // it. The text is OpenSSL's own wording for a chain whose issuer it cannot find.
        QTest::newRow("authority not trusted") << "IP:127.0.0.1" << false << "unable to get local issuer certificate";
    }

    void vouchedCertificate()
    {
        QFETCH(QString, altName);
        QFETCH(bool, authorityTrusted);
        QFETCH(QString, why);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        TestCertificates certificates;
        const TestCertificates::Pair pair = certificates.issued(altName);
        VsftpdFixture ftps(pair);
        QVERIFY(ftps.ok());
        if (authorityTrusted)
            HttpClient::setTrustedCertificates(certificates.authority().toStdString());
        const UploadResult result = uploadAndWait(job(UploadProtocol::Ftps, ftps.port(), "vouched", QStringLiteral("V.txt")));
        if (why.isEmpty()) {
            QVERIFY2(result.ok, result.reason.c_str());
            QCOMPARE(remote(QStringLiteral("V.txt")), QByteArray("vouched"));
            return;
        }
        QCOMPARE(result.failure, TransferFailure::UnknownServerKey);
        QVERIFY(result.serverKey);
        QCOMPARE(QString::fromStdString(result.serverKey->why), why);
        QCOMPARE(result.serverKey->fingerprint, TestCertificates::fingerprint(pair.certificate).toStdString());
        QCOMPARE(ftps.commands(), QStringList{QStringLiteral("AUTH TLS")});
    }

    // FTPS: the login and the data connection are both protected, passive and active alike; the
    // remote name is the same as by FTP, without directory changes.
    void ftpsDataConnections_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::newRow("passive") << true;
        QTest::newRow("active") << false;
    }

    void ftpsDataConnections()
    {
        QFETCH(bool, passive);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(UploadProtocol::Ftps, *User);
        QVERIFY(server.ok());
        User->makeFolder(QStringLiteral("rozezizud"));
        UploadJob upload = job(UploadProtocol::Ftps, server.port(), "Ip: 203.0.113.7:11676 NickName: Bob::\r\n",
                               QStringLiteral("rozezizud/ZoziRuva.txt"), server.fingerprint());
        upload.passive = passive;
        const UploadResult result = uploadAndWait(upload);
        if (!passive && !FtpUploader::activeFtpsWorks()) {
            // This libcurl leaves TLS off an active data connection: refused before anything
            // is sent, with the way out.
            QCOMPARE(result.failure, TransferFailure::Setup);
            QVERIFY2(QString::fromStdString(result.reason).startsWith(QStringLiteral("active mode over FTPS needs libcurl 8.0")),
                     result.reason.c_str());
            QVERIFY(QString::fromStdString(result.reason).endsWith(QStringLiteral(": tick Passive Mode")));
            QVERIFY(server.ftps()->commands().isEmpty());
            return;
        }
        QVERIFY2(result.ok, result.reason.c_str());
        QCOMPARE(remote(QStringLiteral("rozezizud/ZoziRuva.txt")), QByteArray("Ip: 203.0.113.7:11676 NickName: Bob::\r\n"));
        const QStringList commands = server.ftps()->commands();
        QCOMPARE(commands.first(), QStringLiteral("AUTH TLS"));
        QVERIFY(commands.contains(QStringLiteral("PROT P")));
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PASV$"))).size(), passive ? 1 : 0);
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PORT "))).size(), passive ? 0 : 1);
        QVERIFY(commands.contains(QStringLiteral("STOR rozezizud/ZoziRuva.txt")));
        QVERIFY(commands.filter(QRegularExpression(QStringLiteral("^(CWD|MKD) "))).isEmpty());
    }

    // Where the file lands: the same names on both protocols.
    void paths_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<QString>("remote"); // "<home>" stands for the account's home
        QTest::addColumn<QString>("stored");
        for (const UploadProtocol protocol : {UploadProtocol::Ftps, UploadProtocol::Sftp}) {
            const QByteArray name = Protocols::name(protocol);
            QTest::newRow(name + ", into a folder") << protocol << "rozezizud/Z.txt" << "rozezizud/Z.txt";
            QTest::newRow(name + ", path without a slash") << protocol << "rozezizudZ.txt" << "rozezizudZ.txt";
            QTest::newRow(name + ", a folder ended with a backslash") << protocol << "rozezizud\\Z.txt" << "rozezizud/Z.txt";
            QTest::newRow(name + ", the login folder") << protocol << "Z.txt" << "Z.txt";
            QTest::newRow(name + ", absolute") << protocol << "<home>/abs.txt" << "abs.txt";
        }
    }

    void paths()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(QString, remote);
        QFETCH(QString, stored);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(protocol, *User);
        QVERIFY(server.ok());
        User->makeFolder(QStringLiteral("rozezizud"));
        remote.replace(QStringLiteral("<home>"), hostPath(User->home()));
        const UploadResult result =
            uploadAndWait(job(protocol, server.port(), "here", remote, server.fingerprint()));
        QVERIFY2(result.ok, result.reason.c_str());
        QCOMPARE(this->remote(stored), QByteArray("here"));
    }

    // A refused login and a missing folder say so, as by FTP; no folder is made; the password
    // appears in no text.
    void refusals_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<TransferFailure>("failure");
        QTest::addColumn<QString>("reason"); // how it begins
        for (const UploadProtocol protocol : {UploadProtocol::Ftps, UploadProtocol::Sftp}) {
            const QByteArray name = Protocols::name(protocol);
            QTest::newRow(name + ", wrong password") << protocol << true << TransferFailure::LoginRefused << "login refused";
            QTest::newRow(name + ", missing folder")
                << protocol << false << TransferFailure::NotStored << "folder missing or not writable";
        }
    }

    void refusals()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(bool, wrongPassword);
        QFETCH(TransferFailure, failure);
        QFETCH(QString, reason);
        if (const QString why = secureServersUnusable(User.get()); !why.isEmpty())
            QSKIP(qPrintable(why));
        SecureServer server(protocol, *User);
        QVERIFY(server.ok());
        UploadJob upload = job(protocol, server.port(), "x", QStringLiteral("missing/Z.txt"), server.fingerprint());
        const std::string right = upload.password;
        if (wrongPassword) {
            upload.password = "Not-" + right;
            upload.remoteName = "Z.txt";
        }
        const UploadResult result = uploadAndWait(upload);
        QVERIFY(!result.ok);
        QCOMPARE(result.failure, failure);
        QVERIFY2(QString::fromStdString(result.reason).startsWith(reason), result.reason.c_str());
        for (const std::string &text : {result.reason, result.error}) {
            QVERIFY2(text.find(right) == std::string::npos, text.c_str());
            QVERIFY2(text.find(upload.password) == std::string::npos, text.c_str());
        }
        QVERIFY(!QFile::exists(QDir(User->home()).filePath(QStringLiteral("missing"))));
    }

    // A server that takes the connection and then stays silent in the TLS or SSH handshake is
    // given up within the connect limit (with a margin).
    void handshakeBounded_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::newRow("FTPS, silent after AUTH TLS") << UploadProtocol::Ftps;
        QTest::newRow("SFTP, no SSH greeting") << UploadProtocol::Sftp;
    }

    void handshakeBounded()
    {
        QFETCH(UploadProtocol, protocol);
        std::unique_ptr<FtpFixture> ftp;
        std::unique_ptr<SilentListener> mute;
        int port = 0;
        if (protocol == UploadProtocol::Ftps) {
            ftp = std::make_unique<FtpFixture>(QStringLiteral("friend"), QStringLiteral("s3cret"), QStringLiteral("tls-silent"));
            port = ftp->port();
        } else {
            mute = std::make_unique<SilentListener>();
            port = mute->port();
        }
        UploadLimits limits;
        limits.connectTimeoutMs = 1500;
        limits.totalTimeoutMs = 4000;
        // The server never gets as far as the login.
        const UploadJob upload = job(protocol, port, "x", QStringLiteral("Z.txt"));
        QElapsedTimer clock;
        clock.start();
        const UploadResult result = uploadAndWait(upload, limits);
        const qint64 took = clock.elapsed();
        QVERIFY(!result.ok);
        QCOMPARE(result.failure, TransferFailure::NoAnswer);
        QVERIFY2(took < limits.connectTimeoutMs + 1500, qPrintable(QString::number(took)));
        if (ftp)
            QVERIFY(!ftp->commands().contains(QStringLiteral("PASS ***")));
    }
};

// Makes the application object and runs the private slots in the order of their declaration,
// initTestCase first and cleanupTestCase last. The class is declared in a .cpp file, so its moc
// output has to be included below.
QTEST_MAIN(TestSecureUpload)
#include "tst_secureupload.moc"
