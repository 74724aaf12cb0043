// The FTP upload on its own, against the loopback pyftpdlib server: well-behaved, and
// misbehaving as real servers sometimes do.
#include "NetworkSupport.h"
#include "TestSupport.h"

#include "platform/FileError.h"
#include "platform/FtpUploader.h"
#include "platform/HttpClient.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace TestSupport;

Q_DECLARE_METATYPE(UploadProtocol)
Q_DECLARE_METATYPE(TransferFailure)

class TestFtpUploader : public QObject
{
    Q_OBJECT

    QTemporaryDir Local;

    UploadJob job(const FtpFixture &ftp, const QByteArray &content, const QString &remoteName)
    {
        return job(ftp.port(), content, remoteName);
    }

    UploadJob job(int port, const QByteArray &content, const QString &remoteName)
    {
        const QString file = QDir(Local.path()).filePath(QStringLiteral("upload.txt"));
        writeFile(file, content);
        UploadJob upload;
        upload.host = "127.0.0.1";
        upload.port = port;
        upload.user = "friend";
        upload.password = "s3cret";
        upload.remoteName = remoteName.toStdString();
        upload.localFile = file.toStdString();
        return upload;
    }

private slots:
    // Qt Test runs this once before the first test function, so the process-wide setup is done
    // before any transfer starts.
    void initTestCase() { HttpClient::globalInit(); }

    void url_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("url");
        QTest::newRow("relative") << "ftp.example.com" << 21 << "rozezizud/ZoziRuva.txt"
                                  << "ftp://ftp.example.com:21/rozezizud/ZoziRuva.txt";
        QTest::newRow("absolute") << "127.0.0.1" << 2121 << "/www/Z.txt" << "ftp://127.0.0.1:2121//www/Z.txt";
        QTest::newRow("encoded") << "h" << 21 << "a b%?#;.txt" << "ftp://h:21/a%20b%25%3F%23%3B.txt";
        QTest::newRow("backslashes are folders") << "h" << 21 << "www\\rozezizud\\Z.txt" << "ftp://h:21/www/rozezizud/Z.txt";
        QTest::newRow("absolute with a backslash") << "h" << 21 << "\\www\\Z.txt" << "ftp://h:21//www/Z.txt";
        QTest::newRow("host with a path") << "h/x" << 21 << "f" << "";
        QTest::newRow("host with a user") << "u@h" << 21 << "f" << "";
        QTest::newRow("no host") << "" << 21 << "f" << "";
    }

    void url()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, remote);
        QFETCH(QString, url);
        QCOMPARE(QString::fromStdString(FtpUploader::url(host.toStdString(), port, remote.toStdString())), url);
    }

    void uploads_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("stored");
        QTest::newRow("passive, into a folder") << true << "rozezizud/ZoziRuva.txt" << "rozezizud/ZoziRuva.txt";
        QTest::newRow("active, into a folder") << false << "rozezizud/ZoziRuva.txt" << "rozezizud/ZoziRuva.txt";
        QTest::newRow("path without a slash") << true << "rozezizudZoziRuva.txt" << "rozezizudZoziRuva.txt";
        QTest::newRow("a folder ended with a backslash") << true << "rozezizud\\ZoziRuva.txt" << "rozezizud/ZoziRuva.txt";
        QTest::newRow("blank in the name") << false << "my file.txt" << "my file.txt";
    }

    void uploads()
    {
        QFETCH(bool, passive);
        QFETCH(QString, remote);
        QFETCH(QString, stored);
        FtpFixture ftp;
        QDir(ftp.home()).mkpath(QStringLiteral("rozezizud"));
        // An older file of that name is replaced, not appended to.
        writeFile(QDir(ftp.home()).filePath(stored), "an older and longer record\r\n");
        const QByteArray content("Ip: 203.0.113.7:11676 NickName: B\xf6" "b::\r\n");
        UploadJob upload = job(ftp, content, remote);
        upload.passive = passive;
        const UploadResult result = FtpUploader::upload(upload);
        QVERIFY2(result.ok, result.error.c_str());
        QCOMPARE(readFile(QDir(ftp.home()).filePath(stored)), content);

        const QStringList commands = ftp.commands();
        QVERIFY(commands.contains(QStringLiteral("USER friend")));
        QVERIFY(commands.contains(QStringLiteral("PASS ***")));
        QVERIFY(commands.contains(QStringLiteral("TYPE I")));
        QVERIFY(commands.contains(QStringLiteral("STOR ") + stored));
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PASV"))).size(), passive ? 1 : 0);
        QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^PORT "))).size(), passive ? 0 : 1);
        // One name, no directory changes, no other data-connection kinds.
        QVERIFY(commands.filter(QRegularExpression(QStringLiteral("^(CWD|MKD|APPE|EPSV|EPRT)"))).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("wrong password") << "password";
        QTest::newRow("nothing listens") << "closed";
        QTest::newRow("missing folder") << "folder";
        QTest::newRow("no file name") << "noname";
        QTest::newRow("no file name after a backslash") << "noname-backslash";
        QTest::newRow("line break in the name") << "linebreak";
        QTest::newRow("missing local file") << "local";
        QTest::newRow("local file too large") << "large";
    }

    void failures()
    {
        QFETCH(QString, what);
        FtpFixture ftp;
        UploadJob upload = job(ftp, "Ip: OFFLINE:11676 NickName: x::\r\n", QStringLiteral("Z.txt"));
        upload.password = what == QLatin1String("password") ? "Wr0ngPassw0rd" : "s3cret";
        UploadLimits limits;
        if (what == QLatin1String("closed"))
            upload.port = closedPort();
        if (what == QLatin1String("folder"))
            upload.remoteName = "no/such/folder/Z.txt";
        if (what == QLatin1String("noname"))
            upload.remoteName = "rozezizud/";
        if (what == QLatin1String("noname-backslash"))
            upload.remoteName = "rozezizud\\";
        if (what == QLatin1String("linebreak"))
            upload.remoteName = "Z.txt\r\nDELE other.txt";
        if (what == QLatin1String("local"))
            upload.localFile = QDir(Local.path()).filePath(QStringLiteral("missing.txt")).toStdString();
        if (what == QLatin1String("large"))
            limits.maxFileBytes = 10;
        const UploadResult result = FtpUploader::upload(upload, limits);
        QVERIFY(!result.ok);
        QVERIFY(!result.error.empty());
        QVERIFY2(result.error.find(upload.password) == std::string::npos, result.error.c_str());
        QVERIFY(!result.reason.empty());
        QVERIFY2(result.reason.find(upload.password) == std::string::npos, result.reason.c_str());
        QVERIFY(!QFile::exists(QDir(ftp.home()).filePath(QStringLiteral("Z.txt"))));
        // Only the missing folder gets as far as a STOR; nothing is ever deleted.
        QCOMPARE(ftp.commands().filter(QRegularExpression(QStringLiteral("^STOR"))).size(),
                 what == QLatin1String("folder") ? 1 : 0);
        QVERIFY(ftp.commands().filter(QRegularExpression(QStringLiteral("^DELE"))).isEmpty());
    }

    // Each failure says why in words a user understands, with the server's reply where there is
    // one; the password never appears, whatever the server echoes.
    void reasons_data()
    {
        QTest::addColumn<QString>("mode");      // the fixture's misbehaviour
        QTest::addColumn<QString>("password");  // what the client sends
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");    // CLOSED: the refused port
        const QString secret = QStringLiteral("s3cret");
        QTest::newRow("wrong password") << "" << "Wr0ngPassw0rd" << "Z.txt" << true
                                        << int(TransferFailure::LoginRefused)
                                        << "login refused: 530 Authentication failed.";
        QTest::newRow("server repeats the password") << "echo-password" << secret << "Z.txt" << true
                                                     << int(TransferFailure::LoginRefused)
                                                     << "login refused: 530 Login incorrect: *** is not the "
                                                        "password of friend.";
        QTest::newRow("nothing listens") << "closed" << secret << "Z.txt" << true << int(TransferFailure::Refused)
                                         << "connection refused by 127.0.0.1:CLOSED";
        QTest::newRow("missing folder") << "" << secret << "no/such/folder/Z.txt" << true
                                        << int(TransferFailure::NotStored)
                                        << "folder missing or not writable: 550 No such file or directory.";
        QTest::newRow("folder not writable") << "read-only" << secret << "Z.txt" << false
                                             << int(TransferFailure::NotStored)
                                             << "folder missing or not writable: 550 Not enough privileges.";
        QTest::newRow("silent after the login") << "silent" << secret << "Z.txt" << true
                                                << int(TransferFailure::NoAnswer)
                                                << "connected to 127.0.0.1:PORT, but no answer within 1 s";
        QTest::newRow("never connects back") << "no-connect-back" << secret << "Z.txt" << false
                                             << int(TransferFailure::NoAnswer)
                                             << "the server did not connect back within 1 s (active mode)";
    }

    void reasons()
    {
        QFETCH(QString, mode);
        QFETCH(QString, password);
        QFETCH(QString, remote);
        QFETCH(bool, passive);
        QFETCH(int, failure);
        QFETCH(QString, reason);
        if (const QString why = activeNoConnectBackUntestable(); mode == QLatin1String("no-connect-back") && !why.isEmpty())
            QSKIP(qPrintable(why));
        FtpFixture ftp(QStringLiteral("friend"), QStringLiteral("s3cret"), mode == QLatin1String("closed") ? QString() : mode);
        UploadJob upload = job(ftp, "Ip: OFFLINE:11676 NickName: x::\r\n", remote);
        upload.password = password.toStdString();
        upload.passive = passive;
        const QString closed = QString::number(closedPort());
        if (mode == QLatin1String("closed"))
            upload.port = closed.toInt();
        reason.replace(QLatin1String("CLOSED"), closed).replace(QLatin1String("PORT"), QString::number(ftp.port()));
        UploadLimits limits;
        limits.connectTimeoutMs = 1000;
        limits.totalTimeoutMs = 2500;

        const UploadResult result = uploadAndWait(upload, limits);
        QVERIFY(!result.ok);
        QCOMPARE(int(result.failure), failure);
        QCOMPARE(QString::fromStdString(result.reason), reason);
        QVERIFY2(result.reason.find(upload.password) == std::string::npos, result.reason.c_str());
        QVERIFY2(result.error.find(upload.password) == std::string::npos, result.error.c_str());
    }

    // Which limit ends which silence, and the words for it: the connect limit while the server is
    // reached (the TCP connection, the greeting, the TLS or SSH handshake, the login), the total
    // limit after that, the connect limit for a server that does not connect back; each named as
    // the limit that applied.
    void limitThatEnds_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<QString>("server"); // "full": no connection is taken; "mute": taken, no word;
                                             // else the fixture's mode
        QTest::addColumn<bool>("passive");
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QString>("reason"); // PORT: the server's
        const auto ftp = UploadProtocol::Ftp;
        const QString noConnection = QStringLiteral("no connection to 127.0.0.1:PORT within 0.6 s");
        const QString connected = QStringLiteral("connected to 127.0.0.1:PORT, but no answer within 0.6 s");
        QTest::newRow("FTP: no connection taken") << ftp << "full" << true << 600 << 2400 << noConnection;
        QTest::newRow("FTP: no greeting") << ftp << "mute" << true << 600 << 2400 << connected;
        QTest::newRow("FTP: silent after the login") << ftp << "silent" << true << 600 << 2400 << connected;
        QTest::newRow("FTP: silent at the upload") << ftp << "silent-store" << true << 600 << 2400
                                                   << "no answer within 2.4 s";
        QTest::newRow("FTP: no connection back") << ftp << "no-connect-back" << false << 600 << 2400
                                                 << "the server did not connect back within 0.6 s (active mode)";
        QTest::newRow("FTP: no greeting, the total shorter than the connect limit")
            << ftp << "mute" << true << 2400 << 600 << "no answer within 0.6 s";
        QTest::newRow("FTPS: silent TLS handshake") << UploadProtocol::Ftps << "tls-silent" << true << 600 << 2400 << connected;
        QTest::newRow("SFTP: no connection taken") << UploadProtocol::Sftp << "full" << true << 600 << 2400 << noConnection;
        QTest::newRow("SFTP: no SSH greeting") << UploadProtocol::Sftp << "mute" << true << 600 << 2400 << connected;
    }

    void limitThatEnds()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(QString, server);
        QFETCH(bool, passive);
        QFETCH(int, connectMs);
        QFETCH(int, totalMs);
        QFETCH(QString, reason);
        if (const QString why = activeNoConnectBackUntestable(); server == QLatin1String("no-connect-back") && !why.isEmpty())
            QSKIP(qPrintable(why));
        const SilentPort silent(server);
        if (!silent.unusable().isEmpty())
            QSKIP(qPrintable(silent.unusable()));
        std::unique_ptr<FtpFixture> ftp;
        if (!silent.active())
            ftp = std::make_unique<FtpFixture>(QStringLiteral("friend"), QStringLiteral("s3cret"), server);
        const int port = silent.active() ? silent.port() : ftp->port();
        UploadJob upload = job(port, "Ip: 203.0.113.7:11676 NickName: x::\r\n", QStringLiteral("Z.txt"));
        upload.protocol = protocol;
        upload.passive = passive;
        UploadLimits limits;
        limits.connectTimeoutMs = connectMs;
        limits.totalTimeoutMs = totalMs;
        const UploadResult result = uploadAndWait(upload, limits);
        QVERIFY(!result.ok);
        QCOMPARE(result.failure, TransferFailure::NoAnswer);
        QCOMPARE(QString::fromStdString(result.reason), reason.replace(QLatin1String("PORT"), QString::number(port)));
    }

    // Every exchange ends within its limit, the closing QUIT included. A server that has stored
    // the file and then ignores QUIT costs a short grace, and the upload counts as done.
    void boundedExchanges_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("realLimits"); // else 1 s to connect and 2 s in all
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("endsWithinMs");
        // Slack on top of the limit for a slow machine. For the QUIT rows the bound is QuitGraceMs
        // + 2500, for the short limits 2000 + 2500 = 4500 ms.
        const int margin = 2500;
        QTest::newRow("QUIT ignored, passive") << "ignore-quit" << true << true << true
                                               << int(FtpUploader::QuitGraceMs) + margin;
        QTest::newRow("QUIT ignored, active") << "ignore-quit" << false << true << true
                                              << int(FtpUploader::QuitGraceMs) + margin;
        QTest::newRow("never connects back") << "no-connect-back" << false << true << false << 10000 + margin;
        QTest::newRow("silent after the login") << "silent" << true << false << false << 2000 + margin;
        QTest::newRow("silent after the login, active") << "silent" << false << false << false << 2000 + margin;
    }

    void boundedExchanges()
    {
        QFETCH(QString, mode);
        QFETCH(bool, passive);
        QFETCH(bool, realLimits);
        QFETCH(bool, ok);
        QFETCH(int, endsWithinMs);
        if (const QString why = activeNoConnectBackUntestable(); mode == QLatin1String("no-connect-back") && !why.isEmpty())
            QSKIP(qPrintable(why));
        FtpFixture ftp(QStringLiteral("friend"), QStringLiteral("s3cret"), mode);
        const QByteArray content("Ip: 203.0.113.7:11676 NickName: bob::\r\n");
        UploadJob upload = job(ftp, content, QStringLiteral("Z.txt"));
        upload.passive = passive;
        UploadLimits limits;
        if (!realLimits) {
            limits.connectTimeoutMs = 1000;
            limits.totalTimeoutMs = 2000;
        }
        QVERIFY(limits.totalTimeoutMs + 2500 >= endsWithinMs);

        QElapsedTimer clock;
        clock.start();
        const UploadResult result = uploadAndWait(upload, limits);
        const qint64 took = clock.elapsed();
        QVERIFY2(took < endsWithinMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QCOMPARE(result.ok, ok);
        if (ok) {
            QCOMPARE(readFile(QDir(ftp.home()).filePath(QStringLiteral("Z.txt"))), content);
            QVERIFY(ftp.commands().contains(QStringLiteral("QUIT")));
        } else {
            QCOMPARE(int(result.failure), int(TransferFailure::NoAnswer));
        }
    }

    // The local file is not held open while the server is waited for: the next record can be
    // written over it meanwhile (on Windows an open handle stops that, and the close that gave up
    // on a hanging upload could not write its offline record). The upload sends the file as it
    // was when it began.
    void localFileFreeWhileWaiting()
    {
        FtpFixture ftp(QStringLiteral("friend"), QStringLiteral("s3cret"), QStringLiteral("silent-store"));
        const UploadJob upload = job(ftp, "Ip: 203.0.113.7:11676 NickName: bob::\r\n", QStringLiteral("Z.txt"));
        UploadLimits limits;
        limits.connectTimeoutMs = 5000;
        limits.totalTimeoutMs = 5000;
        Network network;
        QObject owner;
        std::optional<UploadResult> got;
        network.upload(&owner, upload, limits, [&got](UploadResult result) { got = std::move(result); });
        QVERIFY(QTest::qWaitFor([&]() { return ftp.commands().contains(QStringLiteral("STOR Z.txt")); }, 5000));
        QVERIFY(!got);
        const QString file = QString::fromStdString(upload.localFile);
        const QByteArray next("Ip: 0.0.0.0:0 NickName: bob::\r\n");
        try {
            SafeFile::replace(file, next);
        } catch (const FileError &e) {
            QFAIL(qPrintable(QStringLiteral("the file could not be replaced while its upload waited: %1")
                                 .arg(QString::fromLocal8Bit(FileError::describe(e.code)))));
        }
        QCOMPARE(readFile(file), next);
        QVERIFY(QTest::qWaitFor([&got]() { return got.has_value(); }, 15000));
        QVERIFY(!got->ok);
        QCOMPARE(int(got->failure), int(TransferFailure::NoAnswer));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it
// for the test to link.
QTEST_MAIN(TestFtpUploader)
#include "tst_ftpuploader.moc"
