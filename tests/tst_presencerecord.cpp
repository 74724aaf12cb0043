#include "TestSupport.h"

#include "platform/FileError.h"
#include "platform/HttpClient.h"
#include "presence/PresenceRecord.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>

// Lets std::string be a test table column and be read back by QFETCH.
Q_DECLARE_METATYPE(std::string)

namespace {
const std::string crlf = "\r\n";

// A file that cannot be opened reads as empty. Without text mode, CR LF reaches the comparisons
// unchanged.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestPresenceRecord : public QObject
{
    Q_OBJECT

private slots:
    void compose_data()
    {
        QTest::addColumn<std::string>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<std::string>("nickname");
        QTest::addColumn<std::string>("record");
        QTest::newRow("online") << std::string("203.0.113.7") << 11676 << std::string("Bob")
                                << std::string("Ip: 203.0.113.7:11676 NickName: Bob::");
        QTest::newRow("offline") << std::string("OFFLINE") << 11676 << std::string("Bob")
                                 << std::string("Ip: OFFLINE:11676 NickName: Bob::");
        QTest::newRow("empty nickname, lowest port") << std::string("10.0.0.5") << 1000 << std::string()
                                                     << std::string("Ip: 10.0.0.5:1000 NickName: ::");
        // The nickname's leading blank follows the format's own, hence two after "NickName:". The
        // lone byte E9 is not valid UTF-8, so any re-encoding would show.
        QTest::newRow("nickname kept as typed")
            << std::string("10.0.0.5") << 64000 << std::string(" a:b \xe9 ")
            << std::string("Ip: 10.0.0.5:64000 NickName:  a:b \xe9 ::");
    }

    void compose()
    {
        QFETCH(std::string, address);
        QFETCH(int, port);
        QFETCH(std::string, nickname);
        QFETCH(std::string, record);
        QCOMPARE(ComposePresenceRecord(address, port, nickname), record);
    }

    void split_data()
    {
        QTest::addColumn<std::string>("fetched");
        QTest::addColumn<std::string>("addressWithPort");
        QTest::addColumn<std::string>("nickname");
        auto rec = [](const std::string &nick) {
            return "Ip: 203.0.113.7:11676 NickName: " + nick + "::" + crlf;
        };
        QTest::newRow("online") << rec("Bob") << std::string("203.0.113.7:11676") << std::string("Bob");
        QTest::newRow("offline") << "Ip: OFFLINE:11676 NickName: Bob::" + crlf
                                 << std::string("OFFLINE:11676") << std::string("Bob");
        QTest::newRow("empty nickname") << rec("") << std::string("203.0.113.7:11676") << std::string();
        // The last "::" ends the nickname: "A::B::" must give "A::B", where the first would give
        // "A".
        QTest::newRow("nickname A::B") << rec("A::B") << std::string("203.0.113.7:11676")
                                       << std::string("A::B");
        // In "Bob:::" the last "::" starts at the second colon, which leaves "Bob:".
        QTest::newRow("nickname Bob:") << rec("Bob:") << std::string("203.0.113.7:11676")
                                       << std::string("Bob:");
        // The last tag divides the record, so the earlier one stays in the address part.
        QTest::newRow("nickname holding the tag")
            << rec("x NickName: y") << std::string("203.0.113.7:11676 NickName: x") << std::string("y");
        // The address is sought after the last "Ip: ". Here that lies beyond the nickname tag, so
        // no address is left.
        QTest::newRow("nickname holding Ip: ") << rec("Ip: z") << std::string() << std::string("Ip: z");
        QTest::newRow("failed fetch") << std::string("ERROR") << std::string() << std::string();
        QTest::newRow("no markers") << std::string("<html>Not here</html>") << std::string()
                                    << std::string();
        // With no tag to end it, the address runs to the end of the text, line break included.
        QTest::newRow("no nickname part") << "Ip: 203.0.113.7:11676" + crlf
                                          << "203.0.113.7:11676" + crlf << std::string();
        QTest::newRow("two records") << "Ip: 1.1.1.1:1000 NickName: A::" + crlf + rec("Bob")
                                     << std::string("203.0.113.7:11676") << std::string("Bob");
        // Without the blank the nickname is not recognised, yet the address still stops before "
        // NickName:".
        QTest::newRow("no blank after colon") << std::string("Ip: 1.2.3.4:1000 NickName:Bob::")
                                              << std::string("1.2.3.4:1000") << std::string();
    }

    void split()
    {
        QFETCH(std::string, fetched);
        QFETCH(std::string, addressWithPort);
        QFETCH(std::string, nickname);
        const PresenceView view = SplitPresenceRecord(fetched);
        QCOMPARE(view.addressWithPort, addressWithPort);
        QCOMPARE(view.nickname, nickname);
    }

    // A fetch as a friend's row reads it: only a page counts, and a failed reply's body (a
    // server's error page may quote anything) is never read as a record.
    void read_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<std::string>("addressWithPort");
        QTest::addColumn<std::string>("nickname");
        const std::string record = "Ip: 203.0.113.7:11676 NickName: Bob::" + crlf;
        QTest::newRow("a page") << true << record << true << std::string("203.0.113.7:11676") << std::string("Bob");
        QTest::newRow("a failed reply's body") << false << record << false << std::string() << std::string();
        QTest::newRow("a page of only ERROR") << true << std::string("ERROR") << false << std::string() << std::string();
        QTest::newRow("a page without a record") << true << std::string("<html></html>") << true << std::string()
                                                 << std::string();
    }

    void read()
    {
        QFETCH(bool, ok);
        QFETCH(std::string, body);
        QFETCH(bool, answered);
        QFETCH(std::string, addressWithPort);
        QFETCH(std::string, nickname);
        HttpResult fetch;
        fetch.ok = ok;
        fetch.status = ok ? 200 : 404;
        fetch.body = body;
        const PresenceReading reading = ReadPresenceRecord(fetch);
        QCOMPARE(reading.answered, answered);
        QCOMPARE(reading.view.addressWithPort, addressWithPort);
        QCOMPARE(reading.view.nickname, nickname);
    }

    void roundTripThroughTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ZoziRuva.txt");
        const std::string name = path.toStdString();
        WritePresenceFile(name, ComposePresenceRecord("203.0.113.7", 11676, "Bob"));
        // Shorter than the first record, so bytes left by a write that did not replace the file
        // would show.
        WritePresenceFile(name, ComposePresenceRecord("OFFLINE", 11676, "Bob"));
        const QByteArray bytes = readAll(path);
        // One record, the second, with CR LF and nothing else.
        QCOMPARE(bytes, QByteArray("Ip: OFFLINE:11676 NickName: Bob::\r\n"));
        const PresenceView view = SplitPresenceRecord(bytes.toStdString());
        QCOMPARE(view.addressWithPort, std::string("OFFLINE:11676"));
        QCOMPARE(view.nickname, std::string("Bob"));
    }

    void writeFailuresRaise_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing directory") << "missing/ZoziRuva.txt" << "File not found";
        QTest::newRow("empty name") << "" << "File not found";
        QTest::newRow("a directory") << "." << "File access denied";
    }

    void writeFailuresRaise()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = name.isEmpty() ? QString() : dir.filePath(name);
        try {
            WritePresenceFile(path.toStdString(), "Ip: OFFLINE:11676 NickName: Bob::");
            QFAIL("no failure raised");
        } catch (const FileError &e) {
            QCOMPARE(QString::fromLocal8Bit(e.what()), QStringLiteral("%1: \"%2\"").arg(message, TestSupport::shownPath(path)));
        }
    }

    void failedWriteKeepsEarlierContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ZoziRuva.txt");
        WritePresenceFile(path.toStdString(), "Ip: 1.2.3.4:1000 NickName: A::");
        QFile::setPermissions(path, QFile::ReadOwner);
        // Some accounts, such as root, can write despite the read-only mode. This trial open
        // empties the file when it succeeds, but then the test is skipped.
        if (QFile(path).open(QIODevice::WriteOnly))
            QSKIP("running with rights that ignore file permissions");
        QVERIFY_THROWS_EXCEPTION(FileError, WritePresenceFile(path.toStdString(), "Ip: x:1 NickName: B::"));
        QCOMPARE(readAll(path), QByteArray("Ip: 1.2.3.4:1000 NickName: A::\r\n"));
    }
};

// No application object is created, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(TestPresenceRecord)
#include "tst_presencerecord.moc"
