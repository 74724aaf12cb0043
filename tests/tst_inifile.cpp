// The INI file model and the value forms of settings.ini.

#include "app/Extended80.h"
#include "app/IniFile.h"
#include "app/SettingsValues.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {
// The explicit size carries NUL bytes and an empty array across unchanged; building the string
// from the pointer alone would stop at the first NUL.
std::string bytes(const QByteArray &text)
{
    return std::string(text.constData(), static_cast<size_t>(text.size()));
}
QByteArray qbytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    // What reading makes of a file, shown as the file written back.
    void readingRules_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("canonical") << QByteArray("[A]\r\nk=v\r\n\r\n") << QByteArray("[A]\r\nk=v\r\n\r\n");
        QTest::newRow("blanks trimmed around line, key and value")
            << QByteArray("  [A]  \r\n\t key  =  some value \t\r\n")
            << QByteArray("[A]\r\nkey=some value\r\n\r\n");
        QTest::newRow("comments and empty lines dropped")
            << QByteArray("[A]\r\n; note\r\n\r\n   ;indented note\r\nk=v\r\n")
            << QByteArray("[A]\r\nk=v\r\n\r\n");
        QTest::newRow("lines before the first section ignored")
            << QByteArray("stray=1\r\nloose line\r\n[A]\r\nk=v\r\n")
            << QByteArray("[A]\r\nk=v\r\n\r\n");
        QTest::newRow("split at the first equals sign")
            << QByteArray("[A]\r\nk = a=b = c\r\n") << QByteArray("[A]\r\nk=a=b = c\r\n\r\n");
        QTest::newRow("line without equals sign kept")
            << QByteArray("[A]\r\njust words\r\nk=v\r\n") << QByteArray("[A]\r\njust words\r\nk=v\r\n\r\n");
        QTest::newRow("LF and CR line ends")
            << QByteArray("[A]\nk=v\rm=w\n[B]\r\nx=\r\n") << QByteArray("[A]\r\nk=v\r\nm=w\r\n\r\n[B]\r\nx=\r\n\r\n");
        QTest::newRow("no line end at the end") << QByteArray("[A]\r\nk=v") << QByteArray("[A]\r\nk=v\r\n\r\n");
        QTest::newRow("empty section kept") << QByteArray("[Empty]\r\n[A]\r\nk=v\r\n")
                                            << QByteArray("[Empty]\r\n\r\n[A]\r\nk=v\r\n\r\n");
        QTest::newRow("bracket must close the line") << QByteArray("[A]\r\n[B x\r\n")
                                                      << QByteArray("[A]\r\n[B x\r\n\r\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("a byte-order mark before the first section is not written back")
            << QByteArray("\xEF\xBB\xBF[Form1]\r\nEditHost_Text=ftp.example.com\r\n\r\n")
            << QByteArray("[Form1]\r\nEditHost_Text=ftp.example.com\r\n\r\n");
        QTest::newRow("a mark alone") << QByteArray("\xEF\xBB\xBF") << QByteArray();
        QTest::newRow("a mark, then lines before the first section")
            << QByteArray("\xEF\xBB\xBF; made by hand\r\nloose\r\n[A]\r\nk=v\r\n") << QByteArray("[A]\r\nk=v\r\n\r\n");
        QTest::newRow("a mark elsewhere is text") << QByteArray("[A]\r\n\xEF\xBB\xBFk=v\r\n")
                                                  << QByteArray("[A]\r\n\xEF\xBB\xBFk=v\r\n\r\n");
        QTest::newRow("a second mark is the first line's") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[A]\r\n[B]\r\n")
                                                           << QByteArray("[B]\r\n\r\n");
    }

    void readingRules()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, written);
        // Comparing as QByteArray lets a failing row print both texts, with the actual one first.
        QCOMPARE(qbytes(IniFile::parse(bytes(file)).serialize()), written);
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");
        // Qt Test stores a plain string literal given to << as a QString, so it fits these columns
        // as it stands. The QByteArray columns above need their literals wrapped.
        QTest::newRow("exact") << "Form1" << "EditHost_Text" << true << "ftp.example.com";
        QTest::newRow("section in other case") << "FORM1" << "EditHost_Text" << true << "ftp.example.com";
        QTest::newRow("key in other case") << "form1" << "edithost_text" << true << "ftp.example.com";
        // Twice and twice are one key, because case is ignored. Both lines stay in the model, and
        // the lookup stops at the earlier one.
        QTest::newRow("first of two wins") << "Form1" << "Twice" << true << "first";
        // A key with nothing after the equals sign is found and holds an empty string, which
        // callers can tell apart from a missing key.
        QTest::newRow("empty value") << "Form1" << "Empty" << true << "";
        QTest::newRow("missing key") << "Form1" << "Nothing" << false << "";
        QTest::newRow("missing section") << "Form2" << "EditHost_Text" << false << "";
        QTest::newRow("line without equals is no key") << "Form1" << "loose" << false << "";
    }

    void lookups()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(bool, found);
        QFETCH(QString, value);
        const IniFile ini = IniFile::parse(
            "[Form1]\r\nEditHost_Text = ftp.example.com\r\nTwice=first\r\ntwice=second\r\nEmpty=\r\nloose\r\n");
        const auto got = ini.value(section.toStdString(), key.toStdString());
        // A mismatch returns from the slot here, so the value below is read only when there is
        // one.
        QCOMPARE(got.has_value(), found);
        if (found)
            QCOMPARE(QString::fromStdString(*got), value);
    }

    // Keys already present keep their place; new keys join the end of their section; new
    // sections join the end of the file; everything else is written back unchanged.
    void writingKeepsPlaces()
    {
        IniFile ini = IniFile::parse("[Other]\r\nkeep=me\r\n[form1]\r\nb=1\r\nA=2\r\n[Tail]\r\nz=9\r\n");
        // Case is ignored in finding both names, but the two spellings fare differently: the
        // header stays [form1] as in the file, while the entry A=2 is rewritten as a=20 with the
        // caller's spelling.
        ini.setValue("Form1", "a", "20");
        // The new key goes after the last entry of [form1], not to the end of the file, where it
        // would fall into [Tail].
        ini.setValue("Form1", "c", "30");
        ini.setValue("New", "n", "1");
        QCOMPARE(qbytes(ini.serialize()),
                 QByteArray("[Other]\r\nkeep=me\r\n\r\n[form1]\r\nb=1\r\na=20\r\nc=30\r\n\r\n"
                            "[Tail]\r\nz=9\r\n\r\n[New]\r\nn=1\r\n\r\n"));
    }

    // The number form: 80-bit extended, ten bytes little-endian, two upper-case digits each.
    void extendedExamples_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("digits");
        // Eight bytes of significand come first, then two of sign and exponent, low byte first in
        // both. 21 is 10101 in binary; moved to the top of the significand that is A8. The
        // exponent is 4, stored as 16383 + 4 = 4003 hex, which is written 0340.
        QTest::newRow("21") << 21.0 << "00000000000000A80340";
        QTest::newRow("30") << 30.0 << "00000000000000F00340";
        QTest::newRow("60") << 60.0 << "00000000000000F00440";
        // 11676 is 2D9C hex, 14 bits long. Shifted to the top it becomes B670, written 70B6, and
        // the exponent 13 gives 400C, written 0C40.
        QTest::newRow("11676") << 11676.0 << "00000000000070B60C40";
        QTest::newRow("1") << 1.0 << "0000000000000080FF3F";
        QTest::newRow("zero") << 0.0 << "00000000000000000000";
        // The sign is the top bit of the last byte: 4000 hex for the exponent 1 becomes C000,
        // written 00C0.
        QTest::newRow("-2") << -2.0 << "000000000000008000C0";
        QTest::newRow("0.5") << 0.5 << "0000000000000080FE3F";
        QTest::newRow("64000") << 64000.0 << "00000000000000FA0E40";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "0000000000000080FF7F";
        // This is 2 to the power -1074. The wider exponent holds it as a normal number with the
        // leading bit set: 16383 - 1074 = 3BCD hex. The encoder therefore has to normalise a
        // subnormal double rather than copy its bits.
        QTest::newRow("smallest subnormal double") << std::numeric_limits<double>::denorm_min()
                                                   << "0000000000000080CD3B";
    }

    void extendedExamples()
    {
        QFETCH(double, value);
        QFETCH(QString, digits);
        QCOMPARE(QString::fromStdString(Extended80::encode(value)), digits);
        const auto back = Extended80::decode(digits.toStdString());
        QVERIFY(back);
        QCOMPARE(*back, value);
        // Encoding gives upper case, but decoding must accept either.
        const auto lower = Extended80::decode(digits.toLower().toStdString());
        QVERIFY(lower);
        QCOMPARE(*lower, value);
    }

    void extendedRoundTrip()
    {
        for (double v : {3.14159, -1e300, 1e-310, 123456789.125, 2.5e-8})
            QCOMPARE(*Extended80::decode(Extended80::encode(v)), v);
        // NaN is unequal even to itself, so it needs isnan in place of a comparison. Decoding does
        // return it as a value; refusing it is left to readNumber, as the NaN row of numbers
        // shows.
        QVERIFY(std::isnan(*Extended80::decode(Extended80::encode(std::nan("")))));
        // A significand that needs more than a double's 53 bits is rounded to the nearest.
        QCOMPARE(*Extended80::decode("FFFFFFFFFFFFFFFF0040"), 4.0);
    }

    void truthValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // 1 ticked, 0 not ticked, -1 unchanged
        QTest::newRow("TRUE") << "TRUE" << 1;
        QTest::newRow("true") << "true" << 1;
        QTest::newRow("yes") << "yes" << 1;
        QTest::newRow("Y") << "Y" << 1;
        QTest::newRow("y") << "y" << 1;
        QTest::newRow("FALSE") << "FALSE" << 0;
        QTest::newRow("No") << "No" << 0;
        QTest::newRow("n") << "n" << 0;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("1") << "1" << 1;
        // For whole numbers the test is zero or not zero, so a negative one ticks the box too.
        QTest::newRow("-7") << "-7" << 1;
        QTest::newRow("$10") << "$10" << 1;
        QTest::newRow("word") << "maybe" << -1;
        // The text must match a whole word or the single letter; beginning with y is not enough.
        QTest::newRow("yess") << "yess" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void truthValues()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto read = SettingsValues::readTruth(text.toStdString());
        // Three outcomes are folded into one int, so that "no answer" differs from "not ticked".
        QCOMPARE(read.has_value() ? int(*read) : -1, expected);
    }

    void writtenTruth()
    {
        QCOMPARE(SettingsValues::writeTruth(true), std::string("TRUE"));
        QCOMPARE(SettingsValues::writeTruth(false), std::string("FALSE"));
    }

    // What a spin edit with the range 5..100 takes from a stored number (-1: keeps its value).
    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("30") << "00000000000000F00340" << 30;
        QTest::newRow("lower case") << "00000000000000f00340" << 30;
        QTest::newRow("21") << "00000000000000A80340" << 21;
        QTest::newRow("above the range") << "00000000000070B60C40" << 100;
        QTest::newRow("below the range") << "0000000000000080FF3F" << 5;
        QTest::newRow("negative") << "000000000000008000C0" << 5;
        // Infinity is held to the upper limit like any large number. The limit has to be applied
        // before converting to int, since converting an out-of-range double is undefined.
        QTest::newRow("infinity") << "0000000000000080FF7F" << 100;
        // A4 is 10100.100 in binary, so 20.5, and AC in the next row is 21.5. Results of 20 and 22
        // together rule out both always rounding halves up and always rounding them down.
        QTest::newRow("half rounds to even: 20.5") << "00000000000000A40340" << 20;
        QTest::newRow("half rounds to even: 21.5") << "00000000000000AC0340" << 22;
        QTest::newRow("20.75") << "00000000000000A60340" << 21;
        // Exactly twenty hexadecimal digits make a number. Plain "30" is refused, not taken as
        // thirty.
        QTest::newRow("two digits") << "30" << -1;
        QTest::newRow("nineteen digits") << "00000000000000F0034" << -1;
        QTest::newRow("twenty-one digits") << "00000000000000F003400" << -1;
        QTest::newRow("not hexadecimal") << "00000000000000F0034G" << -1;
        QTest::newRow("decimal text") << "30.0" << -1;
        QTest::newRow("NaN") << "00000000000000C0FF7F" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto read = SettingsValues::readNumber(text.toStdString(), 5, 100);
        // The marker -1 cannot be mistaken for a result, because accepted numbers lie within
        // 5..100.
        QCOMPARE(read ? *read : -1, expected);
    }

    void fourNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("commas") << "10,20,475,451" << "10,20,475,451";
        QTest::newRow("blanks") << "10 20 475 451" << "10,20,475,451";
        // A run of commas and blanks counts as one separator, so the doubled comma leaves no empty
        // second place.
        QTest::newRow("mixed and doubled") << "10, 20,,475  451" << "10,20,475,451";
        QTest::newRow("negative") << "-1,-1,-1,-1" << "-1,-1,-1,-1";
        QTest::newRow("missing numbers") << "10,20" << "10,20,7,8";
        // The unreadable x still takes up the second place and gets that place's default, 6; the
        // numbers after it do not move up.
        QTest::newRow("unreadable number") << "10,x,30,40" << "10,6,30,40";
        QTest::newRow("empty") << "" << "5,6,7,8";
    }

    void fourNumbers()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Four different defaults show in the output which places fell back.
        const auto four = SettingsValues::readFour(text.toStdString(), {5, 6, 7, 8});
        QCOMPARE(QString::fromStdString(SettingsValues::writeFour(four)), expected);
    }

    void screenSuffix()
    {
        QCOMPARE(SettingsValues::screenSuffix(1024, 768), std::string("(1024x768)"));
    }
};

// This defines main without creating an application object, so the file builds as a program of its
// own. The moc output is included after it because the Q_OBJECT class is declared in this .cpp and
// not in a header.
QTEST_APPLESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
