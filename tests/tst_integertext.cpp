/*
 * Checks how text is turned into a 32-bit integer and how a failure to do so is worded. The parse
 * table goes through the call that returns an optional, so refusals appear there as a missing
 * value. The throwing side is tested apart, by catching the exception and comparing its message.
 */
#include "app/IntegerText.h"

#include <QTest>

class TestIntegerText : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("decimal") << "1" << true << 1;
        QTest::newRow("leading blanks and sign") << "   -12" << true << -12;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("dollar hex") << "$1F" << true << 31;
        QTest::newRow("0x hex") << "0x10" << true << 16;
        QTest::newRow("negative hex") << "-$A" << true << -10;
        // Eight hex digits are taken as the 32-bit pattern, so all bits set reads as -1. Decimal
        // text gets no such wrapping: 2147483648 is refused below.
        QTest::newRow("hex bit pattern") << "$FFFFFFFF" << true << -1;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so negating that
        // literal would not have type int.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("too large") << "2147483648" << false << 0;
        // Blanks are accepted in front of the number but not behind it.
        QTest::newRow("trailing blank") << "1 " << false << 0;
        QTest::newRow("word") << "userid" << false << 0;
        QTest::newRow("sign alone") << "-" << false << 0;
        QTest::newRow("prefix alone") << "$" << false << 0;
        QTest::newRow("hex digit in decimal") << "1a" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = IntegerText::parse(text.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
    }

    // The failure's text, with where the value came from following it when that is known.
    void failureText_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << "" << "'userid' is not a valid integer value";
        QTest::newRow("with its key") << "key Flags in /tmp/settings.ini"
                                      << "'userid' is not a valid integer value (key Flags in /tmp/settings.ini)";
    }

    void failureText()
    {
        QFETCH(QString, where);
        QFETCH(QString, expected);
        try {
            if (where.isEmpty())
                IntegerText::toInt("userid");
            else
                throw IntegerText::ConversionError("userid", where.toStdString());
            // Reached only if nothing was thrown; without it, a toInt that returned normally would
            // let the row pass.
            QFAIL("no failure raised");
        } catch (const IntegerText::ConversionError &e) {
            QCOMPARE(QString::fromLatin1(e.what()), expected);
        }
    }
};

QTEST_APPLESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
