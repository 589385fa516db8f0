// The score put in time from its reading, against the steps PlaybackLoop reports when it plays it.

#include "export/score_timeline.h"
#include "tests/export/export_checks.h"
#include "tests/support/test_registry.h"

#include <QtTest>

using namespace tonmiro;
using namespace tonmiro::exporting::tests;
using exporting::ScoreTimeline;

// One slot checks the reading against timings worked out by hand, and the other checks it against
// what playedTimeline reports for the same score.
class ScoreTimelineTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheScoreAsPlaybackDoes_data();
    void readsTheScoreAsPlaybackDoes();
    void timelineIsWhatPlaybackPlays_data();
    void timelineIsWhatPlaybackPlays();
};

// Each row gives the expected notes, the tempo changes, the total units and the end time in ms.
// With no marker, the speed itself is the unit in ms.
void ScoreTimelineTest::readsTheScoreAsPlaybackDoes_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<int>("speed");
    QTest::addColumn<std::vector<Note>>("notes");
    QTest::addColumn<Tempos>("tempos");
    QTest::addColumn<qint64>("units");
    QTest::addColumn<qint64>("endMs");

    QTest::newRow("empty") << QString() << 88 << std::vector<Note>{} << Tempos{{0, 88}} << qint64(0)
                           << qint64(0);
    QTest::newRow("one note") << QStringLiteral("①") << 88 << std::vector<Note>{{8, 0, 1, 0}}
                              << Tempos{{0, 88}} << qint64(1) << qint64(88);
    QTest::newRow("dashes lengthen, the next note follows")
        << QStringLiteral("①——②") << 88 << std::vector<Note>{{8, 0, 3, 0}, {9, 3, 1, 264}} << Tempos{{0, 88}}
        << qint64(4) << qint64(352);
    QTest::newRow("a bar line takes no time")
        << QStringLiteral("①\r\n②") << 88 << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 1, 88}} << Tempos{{0, 88}}
        << qint64(2) << qint64(176);
    QTest::newRow("a marker at the start replaces the slider's unit")
        << QStringLiteral("120\r\n①") << 88 << std::vector<Note>{{8, 0, 1, 0}} << Tempos{{0, 62}} << qint64(1)
        << qint64(62);
    // ① is skipped, so ② becomes the only note, sample 9 at unit 0, in 62 ms units.
    QTest::newRow("a marker passes over the token after it")
        << QStringLiteral("120①②") << 88 << std::vector<Note>{{9, 0, 1, 0}} << Tempos{{0, 62}} << qint64(1)
        << qint64(62);
    // ⑤ and its dash take units 0 to 1 at 36 ms. The marker switches to 75 ms from unit 2, and the
    // two dashes after it still lengthen ⑤ to 4 units. ② therefore starts at 2 × 36 + 2 × 75 = 222
    // ms and ends at 297 ms.
    QTest::newRow("a marker in the middle, the note tied over it and the bar line")
        << QStringLiteral("⑤—\r\n100\r\n——②") << 36 << std::vector<Note>{{12, 0, 4, 0}, {9, 4, 1, 222}}
        << Tempos{{0, 36}, {2, 75}} << qint64(5) << qint64(297);
    QTest::newRow("the dot's run belongs to the note")
        << QStringLiteral("⑤—·—②") << 100 << std::vector<Note>{{12, 0, 4, 0}, {9, 4, 1, 400}}
        << Tempos{{0, 100}} << qint64(5) << qint64(500);
    // ⑤ keeps 2 units. The rest, its dash and the dot fill units 2 to 4 with silence, so ② falls
    // at unit 5 = 250 ms and the score ends at 6 × 50 = 300 ms.
    QTest::newRow("a rest ends a note, its dashes are silence")
        << QStringLiteral("⑤—０—·②") << 50 << std::vector<Note>{{12, 0, 2, 0}, {9, 5, 1, 250}}
        << Tempos{{0, 50}} << qint64(6) << qint64(300);
    QTest::newRow("silent notes are rests")
        << QStringLiteral("⑤—⒒——⒃—⑵") << 40 << std::vector<Note>{{12, 0, 2, 0}, {16, 5, 1, 200}}
        << Tempos{{0, 40}} << qint64(6) << qint64(240);
    QTest::newRow("super-low only: seven units of silence")
        << withDashes(QStringLiteral("⒒"), 7) << 88 << std::vector<Note>{} << Tempos{{0, 88}} << qint64(7)
        << qint64(616);
    // Units after the marker take 0 ms, so the notes at units 1 and 3 both start at 88 ms and the
    // score also ends at 88 ms.
    QTest::newRow("a negative marker: every later unit takes no time")
        << QStringLiteral("①-12\r\n②—③") << 88
        << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 2, 88}, {10, 3, 1, 88}} << Tempos{{0, 88}, {1, 0}}
        << qint64(4) << qint64(88);
    // Only the 75 ms unit from the second marker appears at unit 1, so the score ends at 88 + 75 =
    // 163 ms.
    QTest::newRow("several markers at one place: the last holds")
        << QStringLiteral("①\r\n120\r\n100\r\n②") << 88 << std::vector<Note>{{8, 0, 1, 0}, {9, 1, 1, 88}}
        << Tempos{{0, 88}, {1, 75}} << qint64(2) << qint64(163);
    // A speed of 500 is used as a 500 ms unit as it stands, so two notes end at 1000 ms.
    QTest::newRow("the speed slider's position beyond its range")
        << QStringLiteral("⑾⒂") << 500 << std::vector<Note>{{22, 0, 1, 0}, {26, 1, 1, 500}}
        << Tempos{{0, 500}} << qint64(2) << qint64(1000);
    // "A" puts the reading out of step: "A\xA2" and "\xD9\xA2" are no tokens, then "\xDA" and
    // the end of the text.
    QTest::newRow("a stray byte puts the reading out of step")
        << QStringLiteral("⑤A①②") << 88 << std::vector<Note>{{12, 0, 1, 0}} << Tempos{{0, 88}} << qint64(1)
        << qint64(88);
}

void ScoreTimelineTest::readsTheScoreAsPlaybackDoes() {
    QFETCH(QString, score);
    QFETCH(int, speed);
    QFETCH(std::vector<Note>, notes);
    QFETCH(Tempos, tempos);
    QFETCH(qint64, units);
    QFETCH(qint64, endMs);

    const auto timeline = exporting::scoreTimeline(gbkOf(score), speed);
    QVERIFY(timeline);
    // On a mismatch, the message prints both note lists as text.
    QVERIFY2(notesOf(*timeline) == notes, qPrintable(describe(notesOf(*timeline)) + " / " + describe(notes)));
    QCOMPARE(temposOf(*timeline), tempos);
    QCOMPARE(timeline->units, units);
    // The end is held in nanoseconds, so the expected milliseconds are converted before comparing.
    QCOMPARE(timeline->end, std::chrono::nanoseconds(std::chrono::milliseconds(endMs)));
}

// The 18 texts at speeds 0, 88 and 32767, plus the row at 40000, make 55 rows, and none of them
// states an expected value.
void ScoreTimelineTest::timelineIsWhatPlaybackPlays_data() {
    QTest::addColumn<QByteArray>("score");
    QTest::addColumn<int>("speed");
    const QStringList texts{
        QString(),
        QStringLiteral("①"),
        QStringLiteral("①——②"),
        QStringLiteral("①\r\n②"),
        QStringLiteral("120\r\n①"),
        QStringLiteral("120①②"),
        QStringLiteral("⑤—\r\n100\r\n——②"),
        QStringLiteral("⑤—\r\n\r\n·—②\r\n"),
        QStringLiteral("⑤—·—②"),
        QStringLiteral("⑤—０—·②"),
        QStringLiteral("⑤—⒒——⒃—⑵"),
        QStringLiteral("——⑤\r\n——"),
        QStringLiteral("①-12\r\n②—③"),
        QStringLiteral("①\r\n120\r\n100\r\n②"),
        QStringLiteral("⑤A①②"),
        QStringLiteral("000①"),
        QStringLiteral("１２０①—"),
        separatedNotes(),
    };
    for (const QString& text : texts) {
        for (const int speed : {0, 88, 32767}) {
            // The row name uses the first 24 characters with each CR LF shown as "|", so every
            // name stays on one line.
            QString name = text.left(24);
            QTest::addRow("%s at %d", qPrintable(name.replace(QStringLiteral("\r\n"), QStringLiteral("|"))),
                          speed)
                << gbkOf(text) << speed;
        }
    }
    QTest::newRow("a slider position beyond the slider's values") << gbkOf(QStringLiteral("①—")) << 40000;
}

void ScoreTimelineTest::timelineIsWhatPlaybackPlays() {
    QFETCH(QByteArray, score);
    QFETCH(int, speed);
    // Both timelines must match as text down to the nanosecond: notes, tempo changes and end.
    const auto timeline = exporting::scoreTimeline(score, speed);
    QVERIFY(timeline);
    const auto played = playedTimeline(score, speed);
    QVERIFY(played);
    QCOMPARE(describe(*timeline), describe(*played));
}

TONMIRO_TEST_CLASS(ScoreTimelineTest)

#include "test_score_timeline.moc"
