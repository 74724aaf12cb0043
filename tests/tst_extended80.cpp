// The 80-bit numbers of settings.ini taken to the nearest double with one rounding, also where
// the double is subnormal.

#include "app/Extended80.h"

#include <QTest>

#include <bit>
#include <cstdint>

// Feeds hex digits of 80-bit numbers to the decoder and compares the resulting double bit for bit
// with the nearest one. Each data row gives the digits and the expected bits, and the test method
// runs once per row. The rows sit around the places where rounding changes its result: ties, half
// the smallest subnormal, the step up to the smallest normal, and overflow to infinity.
class TestExtended80 : public QObject
{
    Q_OBJECT

private slots:
    // Expected: the bits of the double nearest to the exact value (ties to even).
    void nearestDouble_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<quint64>("bits");
        // Rounding to 53 bits first would turn this value into an exact tie, and ties to even
        // would then give ...002 instead of ...001.
        QTest::newRow("subnormal, just below a tie, odd") << "FFFF0B0000000080F93B" << quint64(0x100000000001);
        QTest::newRow("subnormal, just above a tie, even") << "0100140000000080F93B" << quint64(0x100000000003);
        QTest::newRow("subnormal, a tie, odd, to even") << "00000C0000000080F93B" << quint64(0x100000000002);
        QTest::newRow("just above half the smallest") << "0100000000000080CC3B" << quint64(0x1);
        QTest::newRow("negative, just above half the smallest") << "0100000000000080CCBB"
                                                                << quint64(0x8000000000000001);
        QTest::newRow("exactly half the smallest, to even") << "0000000000000080CC3B" << quint64(0x0);
        QTest::newRow("below half the smallest") << "FFFFFFFFFFFFFFFFCB3B" << quint64(0x0);
        QTest::newRow("below the smallest normal, up to it") << "FFFFFFFFFFFFFFFF003C"
                                                             << quint64(0x10000000000000);
        QTest::newRow("unnormal with a zero exponent") << "00000000000000400000" << quint64(0x0);
        QTest::newRow("normal, 64 bits rounded up") << "FFFFFFFFFFFFFFFF0040" << quint64(0x4010000000000000);
        QTest::newRow("beyond the largest double") << "FFFFFFFFFFFFFFFFFE43" << quint64(0x7FF0000000000000);
    }

    void nearestDouble()
    {
        QFETCH(QString, digits);
        QFETCH(quint64, bits);
        const auto value = Extended80::decode(digits.toStdString());
        QVERIFY(value);
        // Compared as bits because QCOMPARE on doubles is approximate.
        QCOMPARE(QString::number(std::bit_cast<quint64>(*value), 16), QString::number(bits, 16));
    }
};

QTEST_APPLESS_MAIN(TestExtended80)
#include "tst_extended80.moc"
