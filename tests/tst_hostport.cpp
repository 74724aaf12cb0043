// The one reading of a host-and-port setting, shared by the address-echo services, the version
// host and the FTP host.

#include "platform/HostPort.h"

#include <QTest>

// Each row passes a setting's text through HostPort::parse and turns the result back into an
// authority, so an accepted row checks the reading and the writing together. Refusal is an empty
// result, which parse() shows as "-". defaultPort() covers the other use of authority(), with a
// port to fall back on.
class TestHostPort : public QObject
{
    Q_OBJECT

private slots:
    // authority: what the setting becomes after "scheme://", or "-" when it is refused.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowPort");
        QTest::addColumn<QString>("authority");
        QTest::newRow("name") << "www.zelkora.example.com" << true << "www.zelkora.example.com";
        QTest::newRow("ipv4") << "127.0.0.1" << true << "127.0.0.1";
        QTest::newRow("name and port") << "localhost:65535" << true << "localhost:65535";
        QTest::newRow("ipv4 and port") << "127.0.0.1:8080" << true << "127.0.0.1:8080";
        // The port is kept as a number, not as text: 0080 is read in decimal and written back as
        // 80.
        QTest::newRow("leading zeros in the port") << "host:0080" << true << "host:80";
        QTest::newRow("bracketed ipv6") << "[::1]" << true << "[::1]";
        QTest::newRow("bracketed ipv6 and port") << "[::1]:80" << true << "[::1]:80";
        QTest::newRow("underscore and dash") << "my_host-1.lan" << true << "my_host-1.lan";
        QTest::newRow("empty") << "" << true << "-";
        QTest::newRow("port only") << ":80" << true << "-";
        QTest::newRow("empty port") << "host:" << true << "-";
        // Ports run from 1 to 65535. This row and the next lie just outside that range, and 65535
        // above just inside it.
        QTest::newRow("port 0") << "host:0" << true << "-";
        QTest::newRow("port too large") << "host:65536" << true << "-";
        // Cut down to 16 bits, 700000 would become 44640, a port that looks valid; the range has
        // to be checked before narrowing.
        QTest::newRow("port far too large") << "example.net:700000" << true << "-";
        QTest::newRow("port not a number") << "host:8a" << true << "-";
        QTest::newRow("signed port") << "host:+80" << true << "-";
        QTest::newRow("two ports") << "host:80:81" << true << "-";
        QTest::newRow("path") << "evil.example/x?" << true << "-";
        QTest::newRow("user") << "me@host.example" << true << "-";
        QTest::newRow("scheme") << "file:///etc/passwd" << true << "-";
        QTest::newRow("blank") << "host .example" << true << "-";
        // A line break let through would end up in whatever request or command is built from the
        // host.
        QTest::newRow("line break") << "host\r\nX: y" << true << "-";
        // Without brackets the colons of an address cannot be told from the one before a port.
        QTest::newRow("unbracketed ipv6") << "::1" << true << "-";
        QTest::newRow("unclosed bracket") << "[::1" << true << "-";
        QTest::newRow("empty brackets") << "[]" << true << "-";
        QTest::newRow("not an address in brackets") << "[evil.example]" << true << "-";
        QTest::newRow("text after the brackets") << "[::1]x" << true << "-";
        // Hex digits and colons alone do not make an address: two groups without "::" are too few.
        QTest::newRow("hex digits in brackets, not an address") << "[C:1]:8080" << true << "-";
        QTest::newRow("nine groups") << "[1:2:3:4:5:6:7:8:9]" << true << "-";
        // "::" stands for as many zero groups as are missing, so two of them would leave their
        // lengths open.
        QTest::newRow("two double colons") << "[1::2::3]" << true << "-";
        QTest::newRow("eight groups") << "[1:2:3:4:5:6:7:8]:21" << true << "[1:2:3:4:5:6:7:8]:21";
        QTest::newRow("ipv6 with an ipv4 tail") << "[::ffff:192.0.2.1]" << true << "[::ffff:192.0.2.1]";
        // Some resolvers read 127.1 as 127.0.0.1. This row and the next four refuse number forms
        // that could mean another address than they seem to: 010 in octal is 8, and 2130706433 is
        // 127 * 16777216 + 1, again 127.0.0.1.
        QTest::newRow("ipv4 short form") << "127.1" << true << "-";
        QTest::newRow("ipv4 leading zero, read as octal") << "010.0.0.1" << true << "-";
        QTest::newRow("ipv4 hexadecimal") << "0x7f.0.0.1" << true << "-";
        QTest::newRow("ipv4 as one number") << "2130706433:80" << true << "-";
        QTest::newRow("ipv4 number beyond a byte") << "256.1.1.1" << true << "-";
        // A leading digit does not make the text a number; names like this are ordinary hosts.
        QTest::newRow("name beginning with a digit") << "1password.example" << true << "1password.example";
        QTest::newRow("number, then a name") << "1.example.com:21" << true << "1.example.com:21";
        QTest::newRow("ipv4 with a trailing dot") << "192.0.2.1." << true << "192.0.2.1.";
        QTest::newRow("host field: name") << "ftp.example.com" << false << "ftp.example.com";
        QTest::newRow("host field: ipv6") << "[::1]" << false << "[::1]";
        QTest::newRow("host field: a port is refused") << "ftp.example.com:21" << false << "-";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, allowPort);
        QFETCH(QString, authority);
        // The buffer must outlive the view passed to parse. The length is given explicitly, so the
        // text is not measured by a terminating zero.
        const QByteArray bytes = text.toLatin1();
        const auto setting = HostPort::parse(std::string_view(bytes.constData(), size_t(bytes.size())), allowPort);
        QCOMPARE(setting ? QString::fromStdString(setting->authority()) : QStringLiteral("-"), authority);
    }

    // The argument of authority() is used only when the setting names no port: 80 is added to the
    // first and leaves 8080 alone in the second.
    void defaultPort()
    {
        QCOMPARE(QString::fromStdString(HostPort::parse("example.net")->authority(80)),
                 QStringLiteral("example.net:80"));
        QCOMPARE(QString::fromStdString(HostPort::parse("example.net:8080")->authority(80)),
                 QStringLiteral("example.net:8080"));
    }
};

// No window is needed, so the test runs without a display.
QTEST_GUILESS_MAIN(TestHostPort)
#include "tst_hostport.moc"
