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

class TestOwnAddress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::globalInit(); }

    void textAndProposal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("address");  // "" when the text is not one
        QTest::addColumn<bool>("problem");     // the text is told to be no address
        QTest::addColumn<QString>("proposal"); // "" for none

        const QString guessed = QStringLiteral("http://www.example.net/rozezizud/ZoziRuva.txt");
        QTest::newRow("nothing typed, a host that gives a proposal")
            << "" << "ftp.example.net" << "public_html/rozezizud/ZoziRuva.txt" << "" << false << guessed;
        QTest::newRow("nothing typed, no sound guess")
            << "" << "127.0.0.1" << "rozezizud/ZoziRuva.txt" << "" << false << "";
        QTest::newRow("typed: the proposal goes")
            << "https://example.net/~zed/ZoziRuva.txt" << "ftp.example.net" << "public_html/rozezizud/ZoziRuva.txt"
            << "https://example.net/~zed/ZoziRuva.txt" << false << "";
        QTest::newRow("scheme in capitals") << "HTTP://www.example.net/Z.txt" << "" << ""
                                            << "http://www.example.net/Z.txt" << false << "";
        QTest::newRow("not a web address") << "ftp://ftp.example.net/Z.txt" << "ftp.example.net"
                                           << "public_html/Z.txt" << "" << true << "";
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
        QFETCH(QString, remoteName);
        QFETCH(QString, address);
        QFETCH(bool, problem);
        QFETCH(QString, proposal);

        Network network;
        OwnAddress own(network);
        own.setUpload(host.toStdString(), remoteName.toStdString());
        own.setText(text.toStdString());
        QCOMPARE(QString::fromStdString(own.address()), address);
        QCOMPARE(!own.problem().empty(), problem);
        QCOMPARE(QString::fromStdString(own.proposal().value_or(std::string())), proposal);
        // Only an address is shared.
        QCOMPARE(own.clipboardText("Zed").empty(), address.isEmpty());
        QCOMPARE(own.invitation("Zed").empty(), address.isEmpty());
    }

    // A proposal is taken only when the user says so, and only while nothing is typed.
    void proposalTakenOnlyWhenAsked()
    {
        Network network;
        OwnAddress own(network);
        QSignalSpy changed(&own, &OwnAddress::changed);
        own.setUpload("sftp.example.org", "htdocs/me/ZoziRuva.txt");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(own.address(), std::string());
        QCOMPARE(own.proposal().value_or(""), std::string("http://www.example.org/me/ZoziRuva.txt"));
        QVERIFY(own.takeProposal());
        QCOMPARE(own.text(), std::string("http://www.example.org/me/ZoziRuva.txt"));
        QCOMPARE(own.address(), own.text());
        QVERIFY(!own.proposal());
        QVERIFY(!own.takeProposal());
        // Where the file goes changing afterwards does not touch what the user has.
        own.setUpload("ftp.example.com", "public_html/ZoziRuva.txt");
        QCOMPARE(own.text(), std::string("http://www.example.org/me/ZoziRuva.txt"));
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

    // A new address given while a read is under way: the read is given up and says nothing.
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
        own.setText(web.url(QStringLiteral("/other.txt")).toStdString());
        QVERIFY(!own.checking());
        QCOMPARE(own.line(), std::string());
        QTest::qWait(1500);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(own.line(), std::string());
    }
};

QTEST_MAIN(TestOwnAddress)
#include "tst_ownaddress.moc"
