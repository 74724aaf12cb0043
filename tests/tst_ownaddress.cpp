// The user's own address for friends without a window: what is taken as an address, the proposal
// offered while nothing is typed, what "Copy address" puts on the clipboard, and the line under
// the status after an upload, read back from a loopback web server.
#include "TestSupport.h"

#include "platform/HttpClient.h"
#include "platform/Network.h"
#include "presence/Invitation.h"
#include "presence/OwnAddress.h"

#include <QSignalSpy>
#include <QTest>

using namespace TestSupport;

namespace {
const std::string Record = "Ip: 203.0.113.7:11676 NickName: Zed::";
} // namespace

Q_DECLARE_METATYPE(UploadProtocol)

class TestOwnAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void textAndProposal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path"); // File Name: ZoziRuva.txt
        QTest::addColumn<QString>("address");  // "" when the text is not one
        QTest::addColumn<bool>("problem");     // the text is told to be no address
        QTest::addColumn<QString>("proposal"); // "" for none

        const QString guessed = QStringLiteral("http://www.example.net/rozezizud/ZoziRuva.txt");
        QTest::newRow("nothing typed, a host that gives a proposal")
            << "" << "ftp.example.net" << "public_html/rozezizud/" << "" << false << guessed;
        QTest::newRow("nothing typed, folders named with backslashes")
            << "" << "ftp.example.net" << "public_html\\rozezizud\\" << "" << false << guessed;
        QTest::newRow("nothing typed, no sound guess")
            << "" << "127.0.0.1" << "rozezizud/" << "" << false << "";
        QTest::newRow("typed: the proposal goes")
            << "https://example.net/~zed/ZoziRuva.txt" << "ftp.example.net" << "public_html/rozezizud/"
            << "https://example.net/~zed/ZoziRuva.txt" << false << "";
        QTest::newRow("scheme in capitals") << "HTTP://www.example.net/Z.txt" << "" << ""
                                            << "http://www.example.net/Z.txt" << false << "";
        QTest::newRow("not a web address") << "ftp://ftp.example.net/Z.txt" << "ftp.example.net"
                                           << "public_html/" << "" << true << "";
        QTest::newRow("a blank in front") << " http://www.example.net/Z.txt" << "" << "" << "" << true << "";
        QTest::newRow("a control character") << "http://www.example.net/a\x01.txt" << "" << "" << "" << true << "";
        QTest::newRow("a user name in it") << "http://zed:pw@www.example.net/Z.txt" << "" << "" << "" << true << "";
        QTest::newRow("longer than a link carries")
            << "http://www.example.net/" + QString(Invitation::LongestAddress, QLatin1Char('a')) << "" << "" << ""
            << true << "";
    }

    void textAndProposal()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(QString, address);
        QFETCH(bool, problem);
        QFETCH(QString, proposal);

        Network network;
        OwnAddress own(network);
        own.setUpload(host.toStdString(), path.toStdString(), "ZoziRuva.txt");
        own.setText(text.toStdString());
        QCOMPARE(QString::fromStdString(own.address()), address);
        QCOMPARE(!own.problem().empty(), problem);
        QCOMPARE(QString::fromStdString(own.proposal().value_or(std::string())), proposal);
        // Only an address is shared.
        QCOMPARE(own.clipboardText("Zed").empty(), address.isEmpty());
        QCOMPARE(own.invitation("Zed").empty(), address.isEmpty());
    }

    // By WebDAV the upload's own address is the proposal (the server serves it by GET), with its
    // port unless it is HTTPS's; the other protocols' guess is left as it is.
    void servedUploadProposal_data()
    {
        QTest::addColumn<UploadProtocol>("protocol");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("proposal");
        QTest::newRow("WebDAV, Nextcloud's folder") << UploadProtocol::WebDav << 443 << "cloud.example.net"
                                                     << "remote.php/dav/files/bob/rozezizud/"
                                                     << "https://cloud.example.net/remote.php/dav/files/bob/rozezizud/ZoziRuva.txt";
        QTest::newRow("WebDAV, another port") << UploadProtocol::WebDav << 8443 << "nas.example.org" << "/dav/"
                                              << "https://nas.example.org:8443/dav/ZoziRuva.txt";
        QTest::newRow("WebDAV, not a host name") << UploadProtocol::WebDav << 443 << "https://cloud.example.net" << "dav/"
                                                 << "";
        QTest::newRow("FTP to the same folder") << UploadProtocol::Ftp << 21 << "cloud.example.net"
                                                << "remote.php/dav/files/bob/rozezizud/" << "";
        QTest::newRow("SFTP's guess stays") << UploadProtocol::Sftp << 22 << "sftp.example.org" << "htdocs/me/"
                                            << "http://www.example.org/me/ZoziRuva.txt";
    }

    void servedUploadProposal()
    {
        QFETCH(UploadProtocol, protocol);
        QFETCH(int, port);
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(QString, proposal);
        Network network;
        OwnAddress own(network);
        QSignalSpy changed(&own, &OwnAddress::changed);
        own.setUpload(host.toStdString(), path.toStdString(), "ZoziRuva.txt", protocol, port);
        QCOMPARE(QString::fromStdString(own.proposal().value_or(std::string())), proposal);
        // The protocol or port alone changing is a change of where the file goes.
        own.setUpload(host.toStdString(), path.toStdString(), "ZoziRuva.txt", protocol, port + 1);
        QCOMPARE(changed.size(), 2);
    }

    // A proposal is taken only when the user says so, and only while nothing is typed.
    void proposalTakenOnlyWhenAsked()
    {
        Network network;
        OwnAddress own(network);
        QSignalSpy changed(&own, &OwnAddress::changed);
        own.setUpload("sftp.example.org", "htdocs/me/", "ZoziRuva.txt");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(own.address(), std::string());
        QCOMPARE(own.proposal().value_or(""), std::string("http://www.example.org/me/ZoziRuva.txt"));
        QVERIFY(own.takeProposal());
        QCOMPARE(own.text(), std::string("http://www.example.org/me/ZoziRuva.txt"));
        QCOMPARE(own.address(), own.text());
        QVERIFY(!own.proposal());
        QVERIFY(!own.takeProposal());
        // Where the file goes changing afterwards does not touch what the user has.
        own.setUpload("ftp.example.com", "public_html/", "ZoziRuva.txt");
        QCOMPARE(own.text(), std::string("http://www.example.org/me/ZoziRuva.txt"));
    }

    // Path's hint: the example while Path names a folder (or is empty), where the file goes while
    // it does not; the name as the server gets it, each "\\" a folder.
    void pathHint_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("hint");
        const QString example = QString::fromLatin1(OwnAddress::PathExample);
        QTest::newRow("empty") << "" << "ZoziRuva.txt" << "ZoziRuva.txt" << example;
        QTest::newRow("a folder") << "rozezizud/" << "ZoziRuva.txt" << "rozezizud/ZoziRuva.txt" << example;
        QTest::newRow("a folder, as the About window says")
            << "rozezizud\\" << "ZoziRuva.txt" << "rozezizud/ZoziRuva.txt" << example;
        QTest::newRow("folders both ways") << "www\\me/rozezizud\\" << "Z.txt" << "www/me/rozezizud/Z.txt" << example;
        QTest::newRow("no separator at the end")
            << "rozezizud" << "ZoziRuva.txt" << "rozezizudZoziRuva.txt"
            << "the file goes to rozezizudZoziRuva.txt; end Path with / for a folder";
        QTest::newRow("a folder, then a prefix")
            << "www\\rozezizud" << "ZoziRuva.txt" << "www/rozezizudZoziRuva.txt"
            << "the file goes to www/rozezizudZoziRuva.txt; end Path with / for a folder";
        const QString longPath = QString(70, QLatin1Char('p'));
        const QString accents = QString(40, QChar(0xe9));
        QTest::newRow("too long, cut between characters")
            << accents << "ZoziRuva.txt" << accents + "ZoziRuva.txt"
            << "the file goes to " + QString(14, QChar(0xe9)) + "..." + QString(8, QChar(0xe9))
                   + "ZoziRuva.txt; end Path with / for a folder";
        QTest::newRow("too long for the line: both ends kept")
            << longPath << "ZoziRuva.txt" << longPath + "ZoziRuva.txt"
            << "the file goes to " + QString(28, QLatin1Char('p')) + "..." + QString(17, QLatin1Char('p'))
                   + "ZoziRuva.txt; end Path with / for a folder";
    }

    void pathHint()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        QFETCH(QString, remoteName);
        QFETCH(QString, hint);
        Network network;
        OwnAddress own(network);
        own.setUpload("ftp.example.net", path.toStdString(), fileName.toStdString());
        QCOMPARE(QString::fromStdString(own.remoteName()), remoteName);
        QCOMPARE(QString::fromStdString(own.pathHint()), hint);
        QCOMPARE(own.pathNamesNoFolder(), hint != QLatin1String(OwnAddress::PathExample));
    }

    // The clipboard holds the address, then the link; the link reads back as the same friend,
    // and a nickname that cannot stand in a link is left out of it rather than the link lost.
    void clipboardHoldsAddressAndLink_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("named"); // the name the link gives
        QTest::newRow("plain") << "Zed" << "Zed";
        QTest::newRow("blank and accent") << QStringLiteral("Zé Bé") << QStringLiteral("Zé Bé");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("control character") << "Zed\x07" << "";
        QTest::newRow("too long") << QString(Invitation::LongestName + 1, QLatin1Char('z')) << "";
    }

    void clipboardHoldsAddressAndLink()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, named);
        Network network;
        OwnAddress own(network);
        own.setText("https://www.example.net/rozezizud/Zozi Ruva.txt");
        QCOMPARE(own.address(), std::string());
        own.setText("https://www.example.net/rozezizud/Zozi%20Ruva.txt");
        const QStringList lines = QString::fromStdString(own.clipboardText(nickname.toStdString())).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("https://www.example.net/rozezizud/Zozi%20Ruva.txt"));
        QVERIFY(lines[1].startsWith(QLatin1String("dorvane:add?url=https%3A%2F%2F")));
        const Invitation::Reading reading = Invitation::read(lines[1].toStdString());
        QVERIFY2(reading.link, reading.refusal.c_str());
        QCOMPARE(reading.link->url, own.address());
        QCOMPARE(QString::fromStdString(reading.link->name), named);
    }

    // After an upload: nothing typed, nothing to say; a text that is no address, why nothing was
    // read; an address, what a friend reads there, fetched as a friend's program fetches it.
    void lineAfterUpload()
    {
        HttpFixture web;
        web.putFile(QStringLiteral("rozezizud/ZoziRuva.txt"), QByteArray::fromStdString(Record) + "\r\n");
        Network network;
        OwnAddress own(network);
        own.uploaded(Record, HttpLimits{});
        QCOMPARE(own.line(), std::string());
        own.setText("www.example.net/ZoziRuva.txt");
        own.uploaded(Record, HttpLimits{});
        QCOMPARE(QString::fromStdString(own.line()),
                 QStringLiteral("\"www.example.net/ZoziRuva.txt\" is not an http:// or https:// web address that friends' "
                                "programs can read, so what friends read was not checked"));
        QVERIFY(web.requests().isEmpty());

        const QString url = web.url(QStringLiteral("/rozezizud/ZoziRuva.txt"));
        own.setText(url.toStdString());
        QCOMPARE(own.line(), std::string());
        own.uploaded(Record, HttpLimits{});
        QVERIFY(own.checking());
        QCOMPARE(QString::fromStdString(own.line()),
                 QStringLiteral("reading your record back from %1 as a friend's program does...").arg(url));
        QVERIFY(QTest::qWaitFor([&]() { return !own.checking(); }, 20000));
        QCOMPARE(QString::fromStdString(own.line()), QStringLiteral("friends can read your record at %1").arg(url));
        QCOMPARE(web.requests(), QStringList{QStringLiteral("GET /rozezizud/ZoziRuva.txt %1").arg(QLatin1String(HttpClient::UserAgent))});
    }

    // Once an upload went through, a changed address is read back when it has stayed as typed for
    // a moment, not at the next upload; before any upload nothing is read.
    void changedAddressReadBack()
    {
        HttpFixture web;
        web.putFile(QStringLiteral("rozezizud/ZoziRuva.txt"), QByteArray::fromStdString(Record) + "\r\n");
        Network network;
        OwnAddress own(network);
        const QString wrong = web.url(QStringLiteral("/rozezizudZoziRuva.txt"));
        const QString right = web.url(QStringLiteral("/rozezizud/ZoziRuva.txt"));
        own.setText(right.toStdString());
        QVERIFY(!own.checking());
        QTest::qWait(OwnAddress::RecheckPauseMs + 200);
        QVERIFY(web.requests().isEmpty());

        own.setText(wrong.toStdString());
        own.uploaded(Record, HttpLimits{});
        QVERIFY(QTest::qWaitFor([&]() { return !own.checking(); }, 20000));
        QCOMPARE(QString::fromStdString(own.line()), QStringLiteral("404 Not Found at %1: the web server does not serve the folder you upload to").arg(wrong));
        // Typed letter by letter: one read, of the address as it stands at the end.
        const QString typed = right;
        for (int length = wrong.size() - 20; length <= typed.size(); ++length)
            own.setText(typed.left(length).toStdString());
        QVERIFY(own.checking());
        QCOMPARE(own.line(), std::string());
        QVERIFY(QTest::qWaitFor([&]() { return !own.checking(); }, 20000));
        QCOMPARE(QString::fromStdString(own.line()), QStringLiteral("friends can read your record at %1").arg(right));
        const QString agent = QLatin1String(HttpClient::UserAgent);
        QCOMPARE(web.requests(), (QStringList{QStringLiteral("GET /rozezizudZoziRuva.txt %1").arg(agent),
                                              QStringLiteral("GET /rozezizud/ZoziRuva.txt %1").arg(agent)}));
        // Emptied: nothing to read, nothing to say.
        own.setText({});
        QVERIFY(QTest::qWaitFor([&]() { return !own.checking(); }, 20000));
        QCOMPARE(own.line(), std::string());
        QCOMPARE(web.requests().size(), 2);
    }

    // A new address given while a read is under way: the read is given up and says nothing; the
    // new address is read instead, once it has stayed as typed.
    void newAddressDropsTheRead()
    {
        HttpFixture web;
        web.route(QStringLiteral("/slow.txt"), 200, QStringLiteral("OK"), QByteArray::fromStdString(Record),
                  QJsonObject{{"delay", 1.0}});
        Network network;
        OwnAddress own(network);
        own.setText(web.url(QStringLiteral("/slow.txt")).toStdString());
        own.uploaded(Record, HttpLimits{});
        QVERIFY(own.checking());
        QSignalSpy lines(&own, &OwnAddress::lineChanged);
        const QString other = web.url(QStringLiteral("/other.txt"));
        own.setText(other.toStdString());
        QCOMPARE(own.line(), std::string());
        QVERIFY(QTest::qWaitFor([&]() { return !own.checking(); }, 20000));
        // Given up, then the new address: reading it, and what it gave.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QString::fromStdString(own.line()),
                 QStringLiteral("404 Not Found at %1: the web server does not serve the folder you upload to").arg(other));
        QTest::qWait(500);
        QCOMPARE(lines.size(), 3);
    }
};

QTEST_MAIN(TestOwnAddress)
#include "tst_ownaddress.moc"
