// The FTP upload on its own, against the loopback pyftpdlib server.
#include "TestSupport.h"

#include "platform/FtpUploader.h"
#include "platform/HttpClient.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestFtpUploader : public QObject
{
    Q_OBJECT

    QTemporaryDir Local;

    FtpUpload job(const FtpFixture &ftp, const QByteArray &content, const QString &remoteName)
    {
        const QString file = QDir(Local.path()).filePath(QStringLiteral("upload.txt"));
        writeFile(file, content);
        FtpUpload upload;
        upload.host = "127.0.0.1";
        upload.port = ftp.port();
        upload.user = "friend";
        upload.password = "s3cret";
        upload.remoteName = remoteName.toStdString();
        upload.localFile = file.toStdString();
        return upload;
    }

private slots:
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
        FtpUpload upload = job(ftp, content, remote);
        upload.passive = passive;
        const FtpResult result = FtpUploader::upload(upload);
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
        QTest::newRow("line break in the name") << "linebreak";
        QTest::newRow("missing local file") << "local";
        QTest::newRow("local file too large") << "large";
    }

    void failures()
    {
        QFETCH(QString, what);
        FtpFixture ftp;
        FtpUpload upload = job(ftp, "Ip: OFFLINE:11676 NickName: x::\r\n", QStringLiteral("Z.txt"));
        upload.password = what == QLatin1String("password") ? "Wr0ngPassw0rd" : "s3cret";
        FtpLimits limits;
        if (what == QLatin1String("closed"))
            upload.port = closedPort();
        if (what == QLatin1String("folder"))
            upload.remoteName = "no/such/folder/Z.txt";
        if (what == QLatin1String("noname"))
            upload.remoteName = "rozezizud/";
        if (what == QLatin1String("linebreak"))
            upload.remoteName = "Z.txt\r\nDELE other.txt";
        if (what == QLatin1String("local"))
            upload.localFile = QDir(Local.path()).filePath(QStringLiteral("missing.txt")).toStdString();
        if (what == QLatin1String("large"))
            limits.maxFileBytes = 10;
        const FtpResult result = FtpUploader::upload(upload, limits);
        QVERIFY(!result.ok);
        QVERIFY(!result.error.empty());
        QVERIFY2(result.error.find(upload.password) == std::string::npos, result.error.c_str());
        QVERIFY(!QFile::exists(QDir(ftp.home()).filePath(QStringLiteral("Z.txt"))));
        // Only the missing folder gets as far as a STOR; nothing is ever deleted.
        QCOMPARE(ftp.commands().filter(QRegularExpression(QStringLiteral("^STOR"))).size(),
                 what == QLatin1String("folder") ? 1 : 0);
        QVERIFY(ftp.commands().filter(QRegularExpression(QStringLiteral("^DELE"))).isEmpty());
    }
};

QTEST_MAIN(TestFtpUploader)
#include "tst_ftpuploader.moc"
