// The sound probe tool as the end-to-end harness runs it.

#include "sound/level_limiter.h"
#include "tests/support/test_registry.h"

#include <QProcess>
#include <QtTest>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using tonmiro::sound::LevelLimiter;

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run probe(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral(TONMIRO_SOUND_PROBE), arguments);
    if (!process.waitForStarted()) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    Run r;
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

QByteArray toBytes(const std::vector<float>& frames) {
    QByteArray bytes;
    for (float f : frames) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        for (int i = 0; i < 4; ++i) {
            bytes.append(char(bits >> (8 * i)));
        }
    }
    return bytes;
}

std::vector<float> toFrames(const QByteArray& bytes) {
    std::vector<float> frames;
    for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits |= std::uint32_t(quint8(bytes[at + i])) << (8 * i);
        }
        frames.push_back(std::bit_cast<float>(bits));
    }
    return frames;
}

} // namespace

class SoundProbeTest : public QObject {
    Q_OBJECT

private slots:
    // 26 lines and nothing else; each key is the equal-tempered note 39.3 cents above its
    // frequency (the MIDI export's bend takes the channel down by that much), and the keys climb
    // a major scale from B2.
    void pitches() {
        const Run r = probe({QStringLiteral("pitches")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.err.isEmpty());
        QVERIFY(r.out.endsWith('\n'));
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 26);
        const int steps[7] = {0, 2, 4, 5, 7, 9, 11};
        for (int i = 0; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(' ');
            QCOMPARE(fields.size(), 3);
            QCOMPARE(fields[0].toInt(), i + 1);
            QVERIFY2(fields[1].size() - fields[1].indexOf('.') - 1 >= 6, lines[i].constData());
            const double hz = fields[1].toDouble();
            const int key = fields[2].toInt();
            QCOMPARE(key, 47 + 12 * (i / 7) + steps[i % 7]);
            const double cents = 1200.0 * std::log2(hz / (440.0 * std::pow(2.0, (key - 69) / 12.0)));
            QVERIFY2(std::abs(cents + 39.3) < 0.1, lines[i].constData());
        }
        QCOMPARE(lines[0], QByteArray("1 120.700000000 47"));
    }

    // Frames out for frames in, aligned: a quiet passage comes out as it went in, and a burst
    // over full scale comes out under the ceiling at the same frames; a second run gives the same.
    void limit() {
        std::vector<float> in(24000, 0.0f);
        for (std::size_t i = 4800; i < 9600; ++i) {
            in[i] = 0.2f * float(std::sin(0.05 * double(i)));
        }
        for (std::size_t i = 12000; i < 14400; ++i) {
            in[i] = (i / 40) % 2 ? 1.6f : -1.6f;
        }
        in.back() = 0.01f; // the last frame comes out of the delay too
        const Run r = probe({QStringLiteral("limit")}, toBytes(in));
        QCOMPARE(r.exitCode, 0);
        const std::vector<float> out = toFrames(r.out);
        QCOMPARE(r.out.size(), qsizetype(4 * in.size()));
        for (std::size_t i = 0; i < 12000; ++i) {
            QVERIFY2(out[i] == in[i],
                     qPrintable(QStringLiteral("frame %1: %2, not %3").arg(i).arg(out[i]).arg(in[i])));
        }
        float burst = 0.0f;
        for (std::size_t i = 12000; i < in.size(); ++i) {
            QVERIFY(std::abs(out[i]) <= LevelLimiter::kCeiling);
            QVERIFY((out[i] > 0.0f) == (in[i] > 0.0f));
            burst = std::max(burst, std::abs(out[i]));
        }
        QVERIFY2(burst > 0.8f, qPrintable(QString::number(burst)));
        QVERIFY(out.back() > 0.0f);
        QCOMPARE(probe({QStringLiteral("limit")}, toBytes(in)).out, r.out);
    }

    void limitOfNothingIsNothing() {
        const Run r = probe({QStringLiteral("limit")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.isEmpty());
    }

    // A stream cut inside a frame is refused rather than passed on short.
    void limitRefusesAPartialFrame() {
        const Run r = probe({QStringLiteral("limit")}, toBytes({0.1f, 0.2f}) + QByteArray("\x01\x02", 2));
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!r.err.isEmpty());
    }

    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("unknown") << QStringList{QStringLiteral("pitch")};
        QTest::newRow("one too many") << QStringList{QStringLiteral("pitches"), QStringLiteral("26")};
    }
    void badArguments() {
        QFETCH(QStringList, arguments);
        const Run r = probe(arguments);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.startsWith("usage: sound_probe"));
    }
};

TONMIRO_TEST_CLASS(SoundProbeTest)

#include "test_sound_probe.moc"
