/*
 * Table-driven tests of the notation alphabet. For every register and degree, the GBK bytes of the
 * glyph the user sees are checked against `tokenOf`, `sampleOf`, `pitchOf` and `lookupToken` in
 * both directions. Other pieces, such as marks, bar lines, bare bytes and neighbouring glyphs,
 * must give no pitch, no sample and the expected `takesTime`. The mark constants are pinned to
 * their bytes, and out-of-range pitches and samples must come back empty or zero.
 */
#include "notation/alphabet.h"
#include "notation/gbk_codec.h"
#include "tests/support/test_registry.h"

#include <QTest>

using namespace tonmiro;
using notation::Register;

namespace {

// The pitch glyphs of each register, degrees 1 to 7, as the user sees them.
struct RegisterRow {
    Register reg;
    const char* name;
    const char16_t* glyphs;
    // Samples are numbered consecutively across registers: low 1–7, middle 8–14, high 15–21 and
    // super-high 22–26, so 26 is the last sample.
    int firstSample; // 0: no samples
    // Super-high has only 5, so its degrees 6 and 7 (⒃, ⒄) have no sample.
    int samples;     // how many degrees have one
};

const RegisterRow kRegisters[] = {
    {Register::SuperLow, "super-low", u"⒒⒓⒔⒕⒖⒗⒘", 0, 0},    {Register::Low, "low", u"⒈⒉⒊⒋⒌⒍⒎", 1, 7},
    {Register::Middle, "middle", u"①②③④⑤⑥⑦", 8, 7},         {Register::High, "high", u"⑴⑵⑶⑷⑸⑹⑺", 15, 7},
    {Register::SuperHigh, "super-high", u"⑾⑿⒀⒁⒂⒃⒄", 22, 5},
};

QByteArray gbkOf(QStringView text) {
    return gbk::encode(text);
}

} // namespace

class AlphabetTest : public QObject {
    Q_OBJECT

private slots:
    void pitchTokens_data() {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("degree");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("sample");
        for (const RegisterRow& row : kRegisters) {
            for (int degree = 1; degree <= 7; ++degree) {
                // Each glyph is a single UTF-16 unit, so degree d is found at index d−1.
                const QStringView glyph = QStringView(row.glyphs).mid(degree - 1, 1);
                // For example, high degree 3 gives 15 + 3 − 1 = 17, and super-high degree 6 gives
                // 0 because 6 > 5.
                const int sample = degree <= row.samples ? row.firstSample + degree - 1 : 0;
                QTest::addRow("%s %d", row.name, degree)
                    << static_cast<int>(row.reg) << degree << gbkOf(glyph) << sample;
            }
        }
    }

    // (register, degree) -> bytes and sample, and back from the bytes and from the sample.
    void pitchTokens() {
        QFETCH(int, reg);
        QFETCH(int, degree);
        QFETCH(QByteArray, bytes);
        QFETCH(int, sample);
        // Every pitch token is exactly two GBK bytes.
        QCOMPARE(bytes.size(), 2);
        const notation::Pitch pitch{static_cast<Register>(reg), degree};
        QVERIFY(notation::isPitch(pitch));
        QCOMPARE(QByteArrayView(notation::tokenOf(pitch)).toByteArray(), bytes);
        QCOMPARE(notation::sampleOf(pitch), sample);
        QCOMPARE(notation::pitchOf(bytes), std::optional(pitch));
        const notation::TokenInfo info = notation::lookupToken(bytes);
        QCOMPARE(info.sample, sample);
        // A pitch token without a sample (super-low, ⒃, ⒄) takes no time either.
        QCOMPARE(info.takesTime, sample != 0);
        QCOMPARE(notation::sampleOf(bytes), sample);
        // The reverse lookups by sample are checked only when a sample exists; sample 0 is covered
        // in `outOfRangeArguments`.
        if (sample != 0) {
            QCOMPARE(QByteArrayView(notation::tokenOf(sample)).toByteArray(), bytes);
            QCOMPARE(notation::pitchOf(sample), std::optional(pitch));
        }
    }

    void otherPieces_data() {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<bool>("takesTime");
        QTest::newRow("rest ０") << gbkOf(u"０") << true;
        QTest::newRow("dash —") << gbkOf(u"—") << true;
        QTest::newRow("dot ·") << gbkOf(u"·") << true;
        // `lookupToken` takes time only for a piece that is exactly one mark token, so an empty
        // piece, a half token, or a token with a byte after it all take none.
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("half a token") << QByteArray("\xA2") << false;
        QTest::newRow("token and more") << QByteArray("\xA2\xD9\r") << false;
        QTest::newRow("bar line") << QByteArray("\r\n") << false;
        QTest::newRow("ASCII digits") << QByteArray("12") << false;
        QTest::newRow("full-width one １") << gbkOf(u"１") << false;
        QTest::newRow("ideographic space") << gbkOf(u"\u3000") << false;
        // These four rows check the glyph one past each register's seventh degree, which must not
        // be read as a pitch.
        QTest::newRow("⑧ after ⑦") << gbkOf(u"⑧") << false;
        QTest::newRow("⑻ after ⑺") << gbkOf(u"⑻") << false;
        QTest::newRow("⒅ after ⒄") << gbkOf(u"⒅") << false;
        QTest::newRow("⒙ after ⒘") << gbkOf(u"⒙") << false;
        // These bytes sit just below the first low token, whose trail byte is 0xB1.
        QTest::newRow("byte before ⒈") << QByteArray("\xA2\xB0") << false;
        // This pairs the trail byte of ① with the lead byte of the rest and of the full-width
        // digits, so both bytes must match, not just the trail.
        QTest::newRow("pitch trail, other lead") << QByteArray("\xA3\xD9") << false;
        QTest::newRow("hanzi") << gbkOf(u"中") << false;
    }

    void otherPieces() {
        QFETCH(QByteArray, piece);
        QFETCH(bool, takesTime);
        const notation::TokenInfo info = notation::lookupToken(piece);
        QCOMPARE(info.sample, 0);
        QCOMPARE(info.takesTime, takesTime);
        QVERIFY(!notation::pitchOf(piece));
    }

    void marksHaveTheirBytes() {
        QCOMPARE(QByteArray(notation::kRest), QByteArray("\xA3\xB0"));
        QCOMPARE(QByteArray(notation::kDash), QByteArray("\xA1\xAA"));
        QCOMPARE(QByteArray(notation::kDot), QByteArray("\xA1\xA4"));
        QCOMPARE(QByteArray(notation::kBarLine), QByteArray("\r\n"));
    }

    void outOfRangeArguments() {
        // Degrees 0 and 8 fall just outside 1–7, and the register values are cast from integers
        // outside the named ones.
        const notation::Pitch outside[] = {{Register::Middle, 0},
                                           {Register::Middle, 8},
                                           {static_cast<Register>(5), 1},
                                           {static_cast<Register>(-1), 1}};
        for (const notation::Pitch pitch : outside) {
            QVERIFY(!notation::isPitch(pitch));
            QVERIFY(notation::tokenOf(pitch).empty());
            QCOMPARE(notation::sampleOf(pitch), 0);
        }
        // Checks zero, 27 (one past the last sample, 26) and a negative sample.
        for (const int sample : {0, 27, -1}) {
            QVERIFY(notation::tokenOf(sample).empty());
            QVERIFY(!notation::pitchOf(sample));
        }
    }
};

TONMIRO_TEST_CLASS(AlphabetTest)

#include "test_alphabet.moc"
