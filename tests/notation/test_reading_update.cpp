// The reading kept up to date after an edit: the same as the whole edited text read again, with
// the bars after the edit kept.

#include "notation/alphabet.h"
#include "notation/score_reading.h"
#include "tests/notation/reading_checks.h"
#include "tests/support/test_registry.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace tonmiro;
using namespace tonmiro::notation::tests;
using notation::ReadEvent;
using notation::ScoreReading;

class ReadingUpdateTest : public QObject {
    Q_OBJECT

private slots:
    // A reading updated after edits is the reading of the whole edited text: random edits (up to
    // a dozen bytes taken out, pieces or bytes put in) at random places, one after another, on
    // scores built of pieces and on random bytes.
    void updateIsAWholeReading_data() {
        QTest::addColumn<int>("seed");
        QTest::addColumn<bool>("bytes");
        QTest::newRow("pieces of scores 1") << 11 << false;
        QTest::newRow("pieces of scores 2") << 12 << false;
        QTest::newRow("random bytes") << 13 << true;
    }

    void updateIsAWholeReading() {
        QFETCH(int, seed);
        QFETCH(bool, bytes);
        QRandomGenerator rng(static_cast<quint32>(seed));
        for (int i = 0; i < 200; ++i) {
            const int size = static_cast<int>(rng.bounded(80));
            QByteArray text = bytes ? randomBytes(rng, size) : randomScore(rng, size);
            ScoreReading reading = notation::readScore(text);
            for (int edit = 0; edit < 12; ++edit) {
                const QByteArray before = text;
                const auto at = static_cast<qsizetype>(rng.bounded(static_cast<int>(text.size()) + 1));
                const auto removed = static_cast<qsizetype>(
                    rng.bounded(static_cast<int>(std::min<qsizetype>(12, text.size() - at)) + 1));
                const int pieces = static_cast<int>(rng.bounded(4));
                const QByteArray added = bytes ? randomBytes(rng, pieces) : randomScore(rng, pieces);
                text.replace(at, removed, added);
                notation::updateReading(reading, text, at, removed, added.size());
                const QString whole = describeAll(notation::readScore(text));
                if (describeAll(reading) != whole) {
                    QFAIL(qPrintable(
                        QStringLiteral("%1 at %2 -%3 +%4: %5\nupdated:\n%6\nwhole:\n%7")
                            .arg(QString::fromLatin1(before.toHex(' ')))
                            .arg(at)
                            .arg(removed)
                            .arg(QString::fromLatin1(added.toHex(' ')), describeAll(reading), whole)));
                }
            }
        }
    }

    // An edit in one bar of a long score reads that bar again, not the bars after it: they are
    // kept (the same storage), moved along.
    void updateKeepsTheBarsAfterTheEdit() {
        QByteArray text;
        for (int bar = 0; bar < 100; ++bar) {
            text += QByteArrayView(notation::tokenOf(1 + bar % 26)).toByteArray() + g(u"—·—\n");
        }
        ScoreReading reading = notation::readScore(text);
        const ReadEvent* kept = reading.bars[50].events.data();
        const qsizetype at = reading.bars[10].byte + 2; // after bar 10's note: a dash more
        text.insert(at, g(u"—"));
        notation::updateReading(reading, text, at, 0, 2);
        QCOMPARE(describeAll(reading), describeAll(notation::readScore(text)));
        QCOMPARE(reading.bars[50].events.data(), kept);
        QCOMPARE(reading.bars[10].events[0].units, std::int64_t(5));
        QCOMPARE(reading.bars[50].start, std::int64_t(50 * 4 + 1));

        // Arguments that do not fit the text read it whole.
        notation::updateReading(reading, text, text.size(), 0, 5);
        QCOMPARE(describeAll(reading), describeAll(notation::readScore(text)));
    }
};

TONMIRO_TEST_CLASS(ReadingUpdateTest)

#include "test_reading_update.moc"
