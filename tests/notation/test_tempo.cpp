// The tempo numbers: a marker's text read as a number, and the unit a tempo gives.

#include "notation/gbk_codec.h"
#include "notation/tempo.h"
#include "tests/support/test_registry.h"

#include <QTest>

#include <limits>

using namespace tonmiro;

namespace {

// Encodes the text as GBK bytes, so the full-width rows feed textToInt the same multibyte text a
// marker would hold.
QByteArray gbkOf(QStringView text) {
    return gbk::encode(text);
}

} // namespace

class TempoTest : public QObject {
    Q_OBJECT

private slots:
    // The expected values read leading blanks, an optional sign and then digits, stopping at the
    // first other character; "- 5" gives 0 because nothing may come between the sign and the
    // digits.
    void textToInt_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("120") << QByteArray("120") << 120;
        QTest::newRow("000") << QByteArray("000") << 0;
        QTest::newRow("00") << QByteArray("00") << 0;
        QTest::newRow("01") << QByteArray("01") << 1;
        QTest::newRow("digits then letters") << QByteArray("12a3") << 12;
        QTest::newRow("leading space and tab") << QByteArray(" \t42") << 42;
        QTest::newRow("leading CR LF") << QByteArray("\r\n7") << 7;
        QTest::newRow("minus") << QByteArray("-12") << -12;
        QTest::newRow("plus") << QByteArray("+9") << 9;
        QTest::newRow("sign alone") << QByteArray("-") << 0;
        QTest::newRow("space after sign") << QByteArray("- 5") << 0;
        QTest::newRow("letters") << QByteArray("abc") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // Full-width digits and signs count like their ASCII forms, even when mixed with ASCII in
        // one number ("＋3４" gives 34).
        QTest::newRow("full-width 120") << gbkOf(u"１２０") << 120;
        QTest::newRow("full-width minus") << gbkOf(u"－１２") << -12;
        QTest::newRow("full-width plus, mixed") << gbkOf(u"＋") + "3" + gbkOf(u"４") << 34;
        QTest::newRow("ideographic space") << gbkOf(u"\u3000") + "5" << 5;
        QTest::newRow("rest ０") << gbkOf(u"０") << 0;
        QTest::newRow("full-width letter") << gbkOf(u"ｘ１") << 0;
        // The byte 0xA3 alone, or followed by an ASCII digit, gives 0, so the digit after it is
        // not read as a number.
        QTest::newRow("lone A3") << QByteArray("\xA3") << 0;
        QTest::newRow("A3 then digit") << QByteArray("\xA3"
                                                     "5")
                                       << 0;
        QTest::newRow("pitch token") << gbkOf(u"①") << 0;
        // Values past the int range saturate at INT_MAX or INT_MIN instead of wrapping.
        QTest::newRow("int max") << QByteArray("2147483647") << std::numeric_limits<int>::max();
        QTest::newRow("int min") << QByteArray("-2147483648") << std::numeric_limits<int>::min();
        QTest::newRow("too large saturates") << QByteArray("99999999999") << std::numeric_limits<int>::max();
        QTest::newRow("too small saturates") << QByteArray("-99999999999") << std::numeric_limits<int>::min();
    }

    void textToInt() {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        QCOMPARE(notation::textToInt(text), value);
    }

    // Each expected unit is 7500 divided by the tempo, truncated toward zero: 7500/120 = 62.5
    // gives 62, 7500/-12 gives -625, and 7500/INT_MIN gives 0.
    void unitForTempo_data() {
        QTest::addColumn<int>("bpm");
        QTest::addColumn<int>("unit");
        QTest::newRow("120") << 120 << 62;
        QTest::newRow("100") << 100 << 75;
        QTest::newRow("40") << 40 << 187;
        QTest::newRow("240") << 240 << 31;
        QTest::newRow("300") << 300 << 25;
        QTest::newRow("999") << 999 << 7;
        QTest::newRow("10") << 10 << 750;
        QTest::newRow("1") << 1 << 7500;
        QTest::newRow("7501 rounds to 0") << 7501 << 0;
        QTest::newRow("-12") << -12 << -625;
        QTest::newRow("int max") << std::numeric_limits<int>::max() << 0;
        QTest::newRow("int min") << std::numeric_limits<int>::min() << 0;
        // A tempo of 0 does not divide; it gives 32767 instead.
        QTest::newRow("0 gives the largest position") << 0 << 32767;
    }

    void unitForTempo() {
        QFETCH(int, bpm);
        QFETCH(int, unit);
        QCOMPARE(notation::unitForTempo(bpm), unit);
    }

    // What the slider keeps of a written position, and of the position a marker asks for.
    void storedUnit_data() {
        // Positions are clamped to 0..32767; both ends and values outside them are checked.
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("stored");
        QTest::newRow("negative") << -625 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("in the thumb's range") << 88 << 88;
        QTest::newRow("below the thumb's range") << 31 << 31;
        QTest::newRow("the longest") << 32767 << 32767;
        QTest::newRow("beyond the longest") << 40000 << 32767;
        QTest::newRow("int min") << std::numeric_limits<int>::min() << 0;
        QTest::newRow("int max") << std::numeric_limits<int>::max() << 32767;
    }

    void storedUnit() {
        QFETCH(int, position);
        QFETCH(int, stored);
        QCOMPARE(notation::storedUnit(position), stored);
    }

    // Chains the two steps: the tempo's unit is clamped, so -12 gives -625 and then 0, and 0 gives
    // 32767.
    void storedUnitForTempo() {
        QCOMPARE(notation::storedUnitForTempo(120), 62);
        QCOMPARE(notation::storedUnitForTempo(-12), 0);
        QCOMPARE(notation::storedUnitForTempo(0), 32767);
    }
};

TONMIRO_TEST_CLASS(TempoTest)

#include "test_tempo.moc"
