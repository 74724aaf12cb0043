/*
 * Drives two text functions through data tables: one finds a marker in a text, the other copies
 * what stands between two markers into an output string. Each _data slot fills the table for the
 * slot of the same name, which fetches a row, makes one call and compares. The locate rows fix the
 * position rule (last occurrence, counted from 1, 0 for not found), and the extract rows show what
 * follows from it when markers are missing, empty, repeated or in the wrong order.
 */
#include "presence/ParseString.h"

#include <QTest>

#include <string>

// Qt Test keeps column values by meta-type, so std::string must be declared before addColumn and
// QFETCH can carry it. The macro has to stand outside a namespace.
Q_DECLARE_METATYPE(std::string)

namespace {
const std::string crlf = "\r\n";
}

class TestParseString : public QObject
{
    Q_OBJECT

private slots:
    void locate_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("marker");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("after");
        // The last "bc" begins at the fifth character, so Start is 5 and After is 5 + 2 = 7, the
        // position just behind the marker.
        QTest::newRow("last of two") << std::string("abcabc") << std::string("bc") << 5 << 7;
        QTest::newRow("overlapping") << std::string("aaa") << std::string("aa") << 2 << 4;
        QTest::newRow("ends the text") << std::string("abc") << std::string("c") << 3 << 4;
        QTest::newRow("absent") << std::string("abc") << std::string("d") << 0 << 0;
        QTest::newRow("empty marker") << std::string("abc") << std::string() << 0 << 0;
        QTest::newRow("empty text") << std::string() << std::string("a") << 0 << 0;
        QTest::newRow("colons") << std::string(":::") << std::string("::") << 2 << 4;
        QTest::newRow("case-sensitive") << std::string("Ip: x") << std::string("ip: ") << 0 << 0;
        // The explicit lengths keep the bytes after the first NUL, where a plain literal would
        // end. The last NUL-and-b pair begins at the fourth of five characters, hence 4 and 6.
        QTest::newRow("NUL is ordinary") << std::string("a\0b\0b", 5) << std::string("\0b", 2) << 4 << 6;
    }

    void locate()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, marker);
        QFETCH(int, start);
        QFETCH(int, after);
        const TMarkerSpan span = LocateMarker(text, marker);
        QCOMPARE(span.Start, start);
        QCOMPARE(span.After, after);
    }

    void extract_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::string>("startMarker");
        QTest::addColumn<std::string>("endMarker");
        QTest::addColumn<std::string>("expected");
        const std::string record = "Ip: 203.0.113.7:11676 NickName: Bob::" + crlf;
        // Has to equal the value extract() puts into output before the call: a row expecting it
        // says the output was left alone, while an empty string says it was cleared.
        const std::string before = "untouched";
        QTest::newRow("address") << record << std::string("Ip: ") << std::string(" NickName:")
                                 << std::string("203.0.113.7:11676");
        QTest::newRow("nickname") << record << std::string("NickName: ") << std::string("::")
                                  << std::string("Bob");
        // Of the three colons the last two are the marker, because the last "::" begins one
        // character after the first one; the colon left over belongs to the name.
        QTest::newRow("nickname ending in colon")
            << "Ip: 203.0.113.7:11676 NickName: Bob:::" + crlf << std::string("NickName: ")
            << std::string("::") << std::string("Bob:");
        QTest::newRow("nickname holding the terminator")
            << "Ip: 203.0.113.7:11676 NickName: A::B::" + crlf << std::string("NickName: ")
            << std::string("::") << std::string("A::B");
        QTest::newRow("markers touch") << "Ip: 203.0.113.7:11676 NickName: ::" + crlf
                                       << std::string("NickName: ") << std::string("::") << std::string();
        QTest::newRow("start absent keeps output")
            << std::string("ERROR") << std::string("Ip: ") << std::string(" NickName:") << before;
        QTest::newRow("end absent runs to the end")
            << "Ip: 203.0.113.7:11676" + crlf << std::string("Ip: ") << std::string(" NickName:")
            << "203.0.113.7:11676" + crlf;
        QTest::newRow("end before start") << std::string("::NickName: Bob") << std::string("NickName: ")
                                          << std::string("::") << std::string();
        QTest::newRow("last brackets") << std::string("[x][y]") << std::string("[") << std::string("]")
                                       << std::string("y");
        QTest::newRow("abcabc") << std::string("abcabc") << std::string("a") << std::string("c")
                                << std::string("b");
        // Both markers resolve to the last X: the content would begin at 5 but the end marker
        // starts at 4, so the result is empty rather than the "b" between the two.
        QTest::newRow("same marker twice") << std::string("aXbXc") << std::string("X")
                                           << std::string("X") << std::string();
        QTest::newRow("empty text keeps output") << std::string() << std::string("a") << std::string("b")
                                                 << before;
        QTest::newRow("empty start marker keeps output")
            << record << std::string() << std::string("::") << before;
        QTest::newRow("empty end marker takes the rest")
            << std::string("key=value\r\n") << std::string("key=") << std::string()
            << std::string("value\r\n");
        QTest::newRow("start marker ends the text") << std::string("abc:") << std::string(":")
                                                    << std::string("z") << std::string();
        QTest::newRow("two records give the second")
            << "Ip: 1.1.1.1:1000 NickName: A::" + crlf + "Ip: 2.2.2.2:2000 NickName: B::" + crlf
            << std::string("NickName: ") << std::string("::") << std::string("B");
        QTest::newRow("blank-exact") << std::string("NickName:Bob::") << std::string("NickName: ")
                                     << std::string("::") << before;
    }

    void extract()
    {
        QFETCH(std::string, text);
        QFETCH(std::string, startMarker);
        QFETCH(std::string, endMarker);
        QFETCH(std::string, expected);
        std::string output = "untouched";
        const std::string original = text;
        ExtractBetween(text, startMarker, endMarker, output);
        QCOMPARE(output, expected);
        QCOMPARE(text, original);
    }
};

QTEST_APPLESS_MAIN(TestParseString)
#include "tst_parsestring.moc"
