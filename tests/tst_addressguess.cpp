// The proposal for the user's own address: made where the host and the folder follow the common
// shared web host's pattern, and nowhere else.

#include "presence/AddressGuess.h"

#include <QTest>

// Runs pairs of host and remote file name through AddressGuess::propose and compares the web
// address that comes back. QTest calls propose() once per row of propose_data(), and an empty
// expected address stands for "no proposal". The rows fall into three groups: pairs that give an
// address, pairs refused for their path and pairs refused for their host. A refusal row has one
// flaw beside an otherwise usable partner, so a failing row points at the check concerned.
class TestAddressGuess : public QObject
{
    Q_OBJECT

private slots:
    void propose_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("address"); // empty: no proposal
        QTest::newRow("cPanel") << "ftp.example.net" << "public_html/rozezizud/ZoziRuva.txt"
                                << "http://www.example.net/rozezizud/ZoziRuva.txt";
        QTest::newRow("file in the web root") << "ftp.example.net" << "public_html/ZoziRuva.txt"
                                              << "http://www.example.net/ZoziRuva.txt";
        QTest::newRow("Plesk") << "ftp.example.org" << "httpdocs/r/ZoziRuva.txt" << "http://www.example.org/r/ZoziRuva.txt";
        QTest::newRow("htdocs") << "ftp.example.org" << "htdocs/ZoziRuva.txt" << "http://www.example.org/ZoziRuva.txt";
        QTest::newRow("www") << "ftp.example.org" << "www/ZoziRuva.txt" << "http://www.example.org/ZoziRuva.txt";
        QTest::newRow("html") << "ftp.example.org" << "html/ZoziRuva.txt" << "http://www.example.org/ZoziRuva.txt";
        QTest::newRow("SFTP host") << "sftp.example.net" << "public_html/ZoziRuva.txt" << "http://www.example.net/ZoziRuva.txt";
        QTest::newRow("FTPS host") << "ftps.example.net" << "public_html/ZoziRuva.txt" << "http://www.example.net/ZoziRuva.txt";
        // The host comes back in lower case while the path keeps its case, since paths on a web
        // server may be case-sensitive.
        QTest::newRow("host in capitals") << "FTP.Example.NET" << "public_html/ZoziRuva.txt"
                                          << "http://www.example.net/ZoziRuva.txt";
        // Just the first label is exchanged, so a two-part ending such as co.uk passes through
        // whole.
        QTest::newRow("country domain") << "ftp.example.co.uk" << "public_html/a/ZoziRuva.txt"
                                        << "http://www.example.co.uk/a/ZoziRuva.txt";
        // The percent sign itself must become %25, or "50%" would read as the start of an escape.
        // The slashes stay, as they separate the steps.
        QTest::newRow("blank and percent encoded") << "ftp.example.net" << "public_html/my files/50%.txt"
                                                   << "http://www.example.net/my%20files/50%25.txt";
        // The two UTF-8 bytes of the accented letter are encoded one by one, giving %C3%A9.
        QTest::newRow("non-ASCII folder encoded") << "ftp.example.net" << "public_html/caf\xc3\xa9/Z.txt"
                                                  << "http://www.example.net/caf%C3%A9/Z.txt";

        // The login folder may or may not be the web root: no guess.
        QTest::newRow("no web root folder") << "ftp.example.net" << "rozezizud/ZoziRuva.txt" << "";
        QTest::newRow("file in the login folder") << "ftp.example.net" << "ZoziRuva.txt" << "";
        // The folder name counts with its slash; comparing the bare prefix "public_html" would
        // accept this file name.
        QTest::newRow("web root folder without its /") << "ftp.example.net" << "public_htmlZoziRuva.txt" << "";
        QTest::newRow("web root name in capitals") << "ftp.example.net" << "Public_HTML/ZoziRuva.txt" << "";
        QTest::newRow("absolute path") << "ftp.example.net" << "/home/bob/public_html/ZoziRuva.txt" << "";
        // The web root has to be the first step of the path, not a later one.
        QTest::newRow("web root deeper") << "ftp.example.net" << "sites/public_html/ZoziRuva.txt" << "";
        // Web clients resolve dot steps before they ask: this address would shrink to
        // /ZoziRuva.txt, which names a file inside the web root rather than the one above it.
        QTest::newRow("folder .. ") << "ftp.example.net" << "public_html/../ZoziRuva.txt" << "";
        QTest::newRow("folder .") << "ftp.example.net" << "public_html/./ZoziRuva.txt" << "";
        QTest::newRow("empty step") << "ftp.example.net" << "public_html//ZoziRuva.txt" << "";
        QTest::newRow("backslash") << "ftp.example.net" << "public_html/a\\b/ZoziRuva.txt" << "";
        QTest::newRow("control character") << "ftp.example.net" << "public_html/a\tb/ZoziRuva.txt" << "";
        // Nothing is left after the folder, so there is no file to address.
        QTest::newRow("web root alone") << "ftp.example.net" << "public_html/" << "";

        // The web server's name cannot be told from the FTP server's: no guess.
        QTest::newRow("no ftp. in front") << "example.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("other name in front") << "files.example.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("ftp. before a top-level domain") << "ftp.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("IPv4 address") << "192.0.2.7" << "public_html/ZoziRuva.txt" << "";
        // This host passes the prefix test, so what follows the prefix has to be checked as well.
        QTest::newRow("ftp. and an address") << "ftp.192.0.2.7" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("IPv6 address") << "[2001:db8::1]" << "public_html/ZoziRuva.txt" << "";
        // The host must be a bare name: a port, a user or a scheme around it means no proposal.
        QTest::newRow("host with a port") << "ftp.example.net:2121" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("host with a user") << "bob@ftp.example.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("host with a scheme") << "ftp://ftp.example.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("empty label") << "ftp..example.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("label ending in a hyphen") << "ftp.example-.net" << "public_html/ZoziRuva.txt" << "";
        // Unlike the path, a host is not percent-encoded, so a non-ASCII one is refused.
        QTest::newRow("non-ASCII host") << "ftp.exampl\xc3\xa9.net" << "public_html/ZoziRuva.txt" << "";
        QTest::newRow("empty host") << "" << "public_html/ZoziRuva.txt" << "";
    }

    void propose()
    {
        QFETCH(QString, host);
        QFETCH(QString, remoteName);
        QFETCH(QString, address);
        const auto proposal = AddressGuess::propose(host.toStdString(), remoteName.toStdString());
        // A missing proposal is turned into an empty string here, so the next check is needed to
        // tell it from a proposal that holds an empty address.
        QCOMPARE(QString::fromStdString(proposal.value_or(std::string())), address);
        QCOMPARE(proposal.has_value(), !address.isEmpty());
    }
};

QTEST_MAIN(TestAddressGuess)
#include "tst_addressguess.moc"
