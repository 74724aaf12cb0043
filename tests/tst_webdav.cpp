// Uploads by WebDAV against a real server on loopback (Apache's mod_dav over TLS, with a
// certificate made by openssl and Basic and Digest logins of its own): the file is put in place and read
// back over HTTPS by anyone, each answer other than 201 or 204 is a failure in plain words (a
// wrong password, a folder that is not there, a server that is full, a redirect with its
// target), and the certificate is judged before the login goes out, as for FTPS.
#include "NetworkSupport.h"
#include "SecureServers.h"
#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Upload.h"
#include "platform/WebDavUploader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace TestSupport;

Q_DECLARE_METATYPE(TransferFailure)

namespace {
const QString User = QStringLiteral("bob");
const QString Password = QStringLiteral("Pw-correct horse");
} // namespace

class TestWebDav : public QObject
{
    Q_OBJECT

    QTemporaryDir Local;
    std::unique_ptr<TestCertificates> Certificates;
    std::unique_ptr<WebDavFixture> Server;

    UploadJob job(const QByteArray &content, const QString &remote, const QString &password = Password) const
    {
        UploadJob upload;
        upload.protocol = UploadProtocol::WebDav;
        upload.host = "127.0.0.1";
        upload.port = Server->port();
        upload.user = User.toStdString();
        upload.password = password.toStdString();
        upload.remoteName = remote.toStdString();
        upload.localFile = Local.filePath(QStringLiteral("ZoziRuva.txt")).toStdString();
        writeFile(Local.filePath(QStringLiteral("ZoziRuva.txt")), content);
        return upload;
    }

private slots:
    void initTestCase()
    {
        HttpClient::globalInit();
        if (const QString why = webDavServerMissing(); !why.isEmpty())
            QSKIP(qPrintable(why));
        Certificates = std::make_unique<TestCertificates>();
        const TestCertificates::Pair pair = Certificates->issued(QStringLiteral("IP:127.0.0.1"));
        Server = std::make_unique<WebDavFixture>(pair, User, Password);
        QVERIFY(Server->ok());
        // The test authority is trusted (as a certificate the system vouches for) unless a case
        // says otherwise.
        HttpClient::setTrustedCertificates(Certificates->authority().toStdString());
    }

    void init()
    {
        HttpClient::setTrustedCertificates(Certificates->authority().toStdString());
    }

    void cleanupTestCase()
    {
        HttpClient::setTrustedCertificates({});
        Server.reset();
    }

    void urls_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("url");
        QTest::newRow("from the root") << "dav/Z.txt" << "https://127.0.0.1:443/dav/Z.txt";
        QTest::newRow("a leading slash") << "/dav/Z.txt" << "https://127.0.0.1:443/dav/Z.txt";
        QTest::newRow("Nextcloud's folder, a blank encoded")
            << "remote.php/dav/files/bob/my rozezizud/Z.txt"
            << "https://127.0.0.1:443/remote.php/dav/files/bob/my%20rozezizud/Z.txt";
    }

    void urls()
    {
        QFETCH(QString, remote);
        QFETCH(QString, url);
        QCOMPARE(QString::fromStdString(Uploads::url(UploadProtocol::WebDav, "127.0.0.1", 443, remote.toStdString())), url);
    }

    // Put in place: a new file is created (201), the same name replaced (204), by a Basic login
    // or a Digest one where the server asks for it, and anyone reads what was put by GET over
    // HTTPS.
    void putInPlace_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("Basic") << "dav";
        QTest::newRow("Digest") << "digest";
    }

    void putInPlace()
    {
        QFETCH(QString, folder);
        const QString name = folder + QStringLiteral("/ZoziRuva.txt");
        const QString path = Server->folder(name);
        const qsizetype before = Server->log().size();
        const UploadResult created = uploadAndWait(job("Ip: 192.0.2.7:11676 NickName: bob::\r\n", name));
        QVERIFY2(created.ok, created.reason.c_str());
        QCOMPARE(readFile(path), QByteArray("Ip: 192.0.2.7:11676 NickName: bob::\r\n"));
        const UploadResult replaced = uploadAndWait(job("Ip: OFFLINE NickName: bob::\r\n", QLatin1Char('/') + name));
        QVERIFY2(replaced.ok, replaced.reason.c_str());
        QCOMPARE(readFile(path), QByteArray("Ip: OFFLINE NickName: bob::\r\n"));

        // In place: nothing but PUTs of that name (no MOVE of a file put under another name);
        // the server asked for the login (401) and then took the file.
        const QStringList requests = Server->log().mid(before);
        const QString put = QStringLiteral("PUT /%1 ").arg(name);
        QVERIFY2(requests.contains(put + QStringLiteral("201 bob")), qPrintable(requests.join(QLatin1Char('\n'))));
        QVERIFY2(requests.contains(put + QStringLiteral("204 bob")), qPrintable(requests.join(QLatin1Char('\n'))));
        for (const QString &line : requests)
            QVERIFY2(line.startsWith(put), qPrintable(line));

        const HttpResult read = getAndWait("https://127.0.0.1:" + std::to_string(Server->port()) + "/" + name.toStdString());
        QVERIFY2(read.ok, read.reason.c_str());
        QCOMPARE(QByteArray::fromStdString(read.body), QByteArray("Ip: OFFLINE NickName: bob::\r\n"));
    }

    // Every answer but 201 and 204 fails the upload, in plain words with the server's status.
    void answers_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("password");
        QTest::addColumn<TransferFailure>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password") << "dav/Z.txt" << "wrong" << TransferFailure::LoginRefused
                                        << "login refused: 401 Unauthorized";
        QTest::newRow("wrong password, Digest") << "digest/Z.txt" << "wrong" << TransferFailure::LoginRefused
                                                << "login refused: 401 Unauthorized";
        QTest::newRow("missing folder") << "dav/nowhere/Z.txt" << Password << TransferFailure::NotStored
                                        << "the folder does not exist: 409 Conflict";
        QTest::newRow("server full") << "full/Z.txt" << Password << TransferFailure::NotStored
                                     << "the server is full: 507 Insufficient Storage";
        QTest::newRow("redirect") << "moved/Z.txt" << Password << TransferFailure::Redirect
                                  << "the server sends it to https://127.0.0.1:PORT/dav/Z.txt: 301 Moved Permanently";
    }

    void answers()
    {
        QFETCH(QString, remote);
        QFETCH(QString, password);
        QFETCH(TransferFailure, failure);
        QFETCH(QString, reason);
        if (remote.startsWith(QLatin1String("full/")) && !Server->full())
            QSKIP("a full file system for the server needs root (a mount namespace of its own)");
        const UploadResult result = uploadAndWait(job("record", remote, password));
        QVERIFY(!result.ok);
        QCOMPARE(QString::fromStdString(result.reason), QString(reason).replace(QStringLiteral("PORT"), QString::number(Server->port())));
        QCOMPARE(result.failure, failure);
        QVERIFY(result.reason.find("Pw-") == std::string::npos);
        QVERIFY(!QFile::exists(Server->folder(remote)) || remote.startsWith(QLatin1String("full/")));
    }

    // A certificate the system cannot vouch for stops the upload before the login goes out,
    // showing its fingerprint; once accepted (pinned) the upload goes through, and another
    // certificate is refused.
    void untrustedCertificate()
    {
        TestCertificates own;
        const TestCertificates::Pair pair = own.selfSigned(QStringLiteral("localhost"));
        WebDavFixture server(pair, User, Password);
        QVERIFY(server.ok());
        const std::string fingerprint = TestCertificates::fingerprint(pair.certificate).toStdString();
        UploadJob upload = job("pinned", QStringLiteral("dav/P.txt"));
        upload.port = server.port();

        const UploadResult first = uploadAndWait(upload);
        QVERIFY(!first.ok);
        QCOMPARE(first.failure, TransferFailure::UnknownServerKey);
        QVERIFY(first.serverKey);
        QCOMPARE(first.serverKey->fingerprint, fingerprint);
        QCOMPARE(QString::fromStdString(first.serverKey->why), QStringLiteral("self-signed certificate"));
        QVERIFY(server.log().isEmpty());
        QVERIFY(!QFile::exists(server.folder(QStringLiteral("dav/P.txt"))));

        upload.acceptedKey = fingerprint;
        const UploadResult accepted = uploadAndWait(upload);
        QVERIFY2(accepted.ok, accepted.reason.c_str());
        QCOMPARE(readFile(server.folder(QStringLiteral("dav/P.txt"))), QByteArray("pinned"));

        const TestCertificates::Pair other = own.selfSigned(QStringLiteral("localhost"));
        upload.acceptedKey = TestCertificates::fingerprint(other.certificate).toStdString();
        QVERIFY(upload.acceptedKey != fingerprint);
        const qsizetype requests = server.log().size();
        const UploadResult changed = uploadAndWait(upload);
        QVERIFY(!changed.ok);
        QCOMPARE(changed.failure, TransferFailure::ServerKeyChanged);
        QCOMPARE(server.log().size(), requests);
    }
};

QTEST_GUILESS_MAIN(TestWebDav)
#include "tst_webdav.moc"
