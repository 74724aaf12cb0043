// Which statuses can be called, and the one argument Rozezizud gets for them.

#include "presence/CallLauncher.h"

#include <QTest>

// Fixes two text rules of CallLauncher without starting a program: which status bytes may be
// called, and the one argument string built from a status. The verdict is a table of raw bytes,
// and the argument test uses two statuses that the table accepts, so the pair describes the path
// from a fetched status to a call.
class TestCallLauncher : public QObject
{
    Q_OBJECT

private slots:
    void callable_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("callable");
        QTest::newRow("address with port") << QByteArray("192.0.2.7:11676") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("loaded, never fetched") << QByteArray("?") << false;
        // Refusal of the question mark is for that one character alone; a second one makes it
        // ordinary text.
        QTest::newRow("two question marks") << QByteArray("??") << true;
        QTest::newRow("OFFLINE with port") << QByteArray("OFFLINE:11676") << false;
        QTest::newRow("OFFLINE alone") << QByteArray("OFFLINE") << false;
        // The match is case-sensitive and on the start of the text: OFFLINEX is refused,
        // offline:11676 passes.
        QTest::newRow("OFFLINE and more") << QByteArray("OFFLINEX") << false;
        QTest::newRow("other case") << QByteArray("offline:11676") << true;
        QTest::newRow("mixed case") << QByteArray("Offline:11676") << true;
        QTest::newRow("shorter than OFFLINE") << QByteArray("OFFLIN") << true;
        QTest::newRow("blank") << QByteArray("1.2.3.4:5 x") << false;
        QTest::newRow("leading blank") << QByteArray(" 1.2.3.4:5") << false;
        QTest::newRow("tab") << QByteArray("1.2.3.4:5\tx") << false;
        QTest::newRow("line end") << QByteArray("1.2.3.4:5\r\n") << false;
        // The length 6 keeps the bytes after the NUL; without it the array would end at 1.2.
        QTest::newRow("NUL") << QByteArray("1.2\0.3", 6) << false;
        QTest::newRow("double quote") << QByteArray("1.2.3.4:5\"") << false;
        QTest::newRow("shell characters are only characters") << QByteArray("1.2.3.4:5;$(id)|&") << true;
        QTest::newRow("8-bit") << QByteArray("h\xe9:1") << true;
    }

    void callable()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, callable);
        QCOMPARE(CallLauncher::isCallable(status.toStdString()), callable);
    }

    void parameter()
    {
        QCOMPARE(CallLauncher::callParameter("192.0.2.7:11676"), std::string("/call:192.0.2.7:11676"));
        QCOMPARE(CallLauncher::callParameter("??"), std::string("/call:??"));
    }
};

QTEST_GUILESS_MAIN(TestCallLauncher)
#include "tst_calllauncher.moc"
