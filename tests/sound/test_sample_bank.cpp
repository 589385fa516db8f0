/*
 * Checks the embedded sample bank and its WAVE decoder: the byte layout of each note's image
 * against its decoded frames, each note's envelope, the loudness spread across notes, the tuning
 * table, and each note's measured pitch. Helpers in the anonymous namespace read and write
 * little-endian fields, build small WAVE images for the decoder cases and take full-scale RMS over
 * a window. Data functions that call addSampleRows run a test once per bank note. With
 * TONMIRO_HAVE_NOTE_RENDER, it also compares the stored notes with a fresh render and checks the
 * renderer's errors for bad soundfonts.
 */
#include "sound/sample_bank.h"
#include "tools/pitch.h"
#if defined(TONMIRO_HAVE_NOTE_RENDER)
#include "tests/support/test_registry.h"
#include "tools/note_render.h"
#include <stdexcept>
#endif

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numbers>

using tonmiro::sound::SampleBank;
namespace tuning = tonmiro::sound::tuning;
namespace pitch = tonmiro::tools;

namespace {

// Every seconds-to-frames conversion in these tests (at(), the 0.3 s loudness window, the
// synthetic tone) uses the bank's own rate, not a device rate.
constexpr double kRate = SampleBank::kSampleRate;

// The quint8 casts keep a high char from sign-extending before the shift: bytes 0x34, 0x12 give
// 0x1234.
quint32 le16(QByteArrayView b, qsizetype at) {
    return quint8(b[at]) | (quint32(quint8(b[at + 1])) << 8);
}

quint32 le32(QByteArrayView b, qsizetype at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// Writes the low byte first; bits above the low 16 of v are dropped.
void setLe16(QByteArray& b, qsizetype at, quint32 v) {
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}

void setLe32(QByteArray& b, qsizetype at, quint32 v) {
    setLe16(b, at, v & 0xffff);
    setLe16(b, at + 2, v >> 16);
}

// Divides by 32768, so -32768 maps to exactly -1.0 and 32767 to just under 1.0.
std::vector<float> toFloat(std::span<const std::int16_t> frames) {
    std::vector<float> out(frames.size());
    std::transform(frames.begin(), frames.end(), out.begin(), [](std::int16_t v) { return v / 32768.0f; });
    return out;
}

// A RIFF WAVE image of PCM mono 16-bit frames at 11,025 Hz.
QByteArray waveImage(const std::vector<std::int16_t>& frames) {
    // A 44-byte header with fmt directly followed by data, the same layout that layout() checks in
    // the bank's images.
    QByteArray b(44, '\0');
    b.replace(0, 4, "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data, so
    // three frames give 36 + 6 = 42.
    setLe32(b, 4, quint32(36 + 2 * frames.size()));
    b.replace(8, 8, "WAVEfmt ");
    setLe32(b, 16, 16);
    setLe16(b, 20, 1);
    setLe16(b, 22, 1);
    setLe32(b, 24, 11025);
    // Bytes per second is the rate times 2 bytes per mono 16-bit frame.
    setLe32(b, 28, 22050);
    setLe16(b, 32, 2);
    setLe16(b, 34, 16);
    b.replace(36, 4, "data");
    setLe32(b, 40, quint32(2 * frames.size()));
    for (auto v : frames) {
        // The quint16 cast keeps the two's-complement bits: -200 becomes 0xFF38 and is stored as
        // 0x38, 0xFF.
        b.append(char(quint16(v) & 0xff)).append(char(quint16(v) >> 8));
    }
    return b;
}

// Precondition: from + count must not pass frames.size() and count must be above 0. The result is
// normalized to full scale, so a full-scale square gives 1.0.
double rmsOf(std::span<const std::int16_t> frames, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += double(frames[i]) * frames[i];
    }
    return std::sqrt(sum / double(count)) / 32768.0;
}

// Rows are named S01, S02 and so on up to kCount, matching the note numbers that image() and
// frames() accept.
void addSampleRows() {
    QTest::addColumn<int>("sample");
    for (int n = 1; n <= SampleBank::kCount; ++n) {
        QTest::addRow("S%02d", n) << n;
    }
}

} // namespace

class SampleBankTest : public QObject {
    Q_OBJECT

private slots:
    void layout_data() { addSampleRows(); }
    void layout() {
        QFETCH(int, sample);
        const QByteArrayView image = SampleBank::embedded().image(sample);
        QCOMPARE(image.size(), 66860);
        QCOMPARE(image.first(4), QByteArrayView("RIFF"));
        // 66852 is the image size minus the 8 bytes of the RIFF tag and size field.
        QCOMPARE(le32(image, 4), 66852u);
        QCOMPARE(image.sliced(8, 4), QByteArrayView("WAVE"));
        QCOMPARE(image.sliced(12, 4), QByteArrayView("fmt "));
        QCOMPARE(le32(image, 16), 16u);
        QCOMPARE(le16(image, 20), 1u);     // PCM
        QCOMPARE(le16(image, 22), 1u);     // mono
        QCOMPARE(le32(image, 24), 11025u); // frames per second
        QCOMPARE(le32(image, 28), 22050u); // bytes per second
        QCOMPARE(le16(image, 32), 2u);     // block alignment
        QCOMPARE(le16(image, 34), 16u);    // bits per sample
        QCOMPARE(image.sliced(36, 4), QByteArrayView("data"));
        // 66808 data bytes are 33404 frames, ending at offset 44 + 66808 = 66852.
        QCOMPARE(le32(image, 40), 66808u);
        // Eight zero bytes follow the data chunk inside the RIFF size, so the image ends at 66852
        // + 8 = 66860.
        QCOMPARE(image.sliced(66852), QByteArrayView(QByteArray(8, '\0')));

        const auto frames = SampleBank::embedded().frames(sample);
        QCOMPARE(frames.size(), std::size_t(SampleBank::kFrames));
        // Spot-checks every 997th frame against its raw bytes at 44 + 2i. The quint16 cast
        // compares bit patterns, so negative frames match too.
        for (std::size_t i = 0; i < frames.size(); i += 997) {
            QCOMPARE(quint16(frames[i]), le16(image, 44 + 2 * qsizetype(i)));
        }
    }

    void unknownNumbersAreEmpty() {
        // Covers zero, a negative number and numbers past the bank; each must give an empty image
        // and an empty frame span.
        for (int n : {0, -1, 27, 100}) {
            QVERIFY(SampleBank::embedded().image(n).isEmpty());
            QVERIFY(SampleBank::embedded().frames(n).empty());
        }
    }

    // Each note sounds from its first frame, reaches half its peak within 10 ms, rings freely and
    // is faded to digital silence over its last 0.15 s; a note alone peaks under -1 dBFS, the
    // output's ceiling, so that it passes the limiter unchanged.
    void envelope_data() { addSampleRows(); }
    void envelope() {
        QFETCH(int, sample);
        const auto frames = SampleBank::embedded().frames(sample);
        QCOMPARE(frames.size(), std::size_t(SampleBank::kFrames));
        std::vector<int> level(frames.size());
        std::transform(frames.begin(), frames.end(), level.begin(),
                       [](std::int16_t v) { return std::abs(int(v)); });
        const int peak = *std::max_element(level.begin(), level.end());
        // Truncates to a whole frame index, so at(0.001) is the first frame after the first
        // millisecond.
        const auto at = [](double seconds) { return std::size_t(seconds * kRate); };

        // Sound from the first millisecond on: no leading silence.
        QVERIFY2(*std::max_element(level.begin(), level.begin() + at(0.001)) > peak / 100,
                 "the first millisecond is silent");
        // Index of the first frame at or above half the peak; 2 * v >= peak avoids rounding peak /
        // 2 down.
        const auto half =
            std::find_if(level.begin(), level.end(), [&](int v) { return 2 * v >= peak; }) - level.begin();
        const double halfMs = 1000.0 * double(half) / kRate;
        qInfo("S%02d: half the peak after %.2f ms, peak %.3f, RMS over 300 ms %.2f dBFS", sample, halfMs,
              peak / 32768.0, 20.0 * std::log10(rmsOf(frames, 0, at(0.3))));
        QVERIFY2(halfMs <= 10.0, qPrintable(QStringLiteral("half the peak after %1 ms").arg(halfMs)));
        // The -1 dBFS ceiling in 16-bit terms: 32768 × 10^(-1/20) ≈ 29204.5, truncated to 29204.
        QVERIFY2(peak <= int(32768 * std::pow(10.0, -1.0 / 20.0)), qPrintable(QString::number(peak)));

        // A free decay: quieter second by second, still sounding right before the fade.
        const double early = rmsOf(frames, at(0.3), at(0.2));
        const double middle = rmsOf(frames, at(1.0), at(0.2));
        const double late = rmsOf(frames, at(2.6), at(0.2));
        QVERIFY2(early > middle && middle > late && late > 0.0,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(early).arg(middle).arg(late)));
        // Faded to digital silence: the level falls through the last 0.15 s and the last frame is 0.
        const std::size_t fade = frames.size() - at(0.15);
        // The window from 30 ms to 10 ms before the end must carry less than half the RMS of the
        // fade's first 30 ms, so the level is still falling near the end.
        QVERIFY(rmsOf(frames, frames.size() - at(0.03), at(0.02)) < 0.5 * rmsOf(frames, fade, at(0.03)));
        QCOMPARE(frames.back(), std::int16_t(0));
    }

    // Every note is about as loud as every other over its first 300 ms.
    void evenLoudness() {
        // lowest can start at 0 dB because a full-scale-normalized RMS never exceeds 1.0; highest
        // starts far below any sounding level.
        double lowest = 0.0;
        double highest = -200.0;
        for (int n = 1; n <= SampleBank::kCount; ++n) {
            const double db =
                20.0 * std::log10(rmsOf(SampleBank::embedded().frames(n), 0, std::size_t(0.3 * kRate)));
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
        QVERIFY2(highest - lowest <= 3.0,
                 qPrintable(QStringLiteral("%1 .. %2 dBFS").arg(lowest).arg(highest)));
    }

    // The tuning everything sounds and writes the samples at: a major scale on 120.7 Hz, 39 cents
    // below B2 (MIDI key 47).
    void tuning_data() {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("semitones");
        QTest::addColumn<double>("hz");
        QTest::addColumn<int>("key");
        // Each frequency is 120.7 × 2^(semitones/12) and each key is 47 + semitones: degree 3 is 4
        // semitones up, 120.7 × 1.2599 ≈ 152.072 Hz and key 51.
        QTest::newRow("S01, the tonic") << 1 << 0 << 120.7 << 47;
        QTest::newRow("S03, degree 3") << 3 << 4 << 152.072 << 51;
        QTest::newRow("S04, degree 4") << 4 << 5 << 161.115 << 52;
        QTest::newRow("S07, degree 7") << 7 << 11 << 227.851 << 58;
        QTest::newRow("S08, an octave up") << 8 << 12 << 241.4 << 59;
        QTest::newRow("S15, two octaves up") << 15 << 24 << 482.8 << 71;
        QTest::newRow("S26, the highest") << 26 << 43 << 1446.765 << 90;
    }
    void tuning() {
        QFETCH(int, sample);
        QFETCH(int, semitones);
        QFETCH(double, hz);
        QFETCH(int, key);
        QCOMPARE(tuning::semitones(sample), semitones);
        QVERIFY2(std::abs(tuning::frequency(sample) - hz) < 0.01,
                 qPrintable(QString::number(tuning::frequency(sample))));
        QCOMPARE(tuning::midiKey(sample), key);
    }

    void pitch_data() { addSampleRows(); }
    void pitch() {
        QFETCH(int, sample);
        const auto frames = SampleBank::embedded().frames(sample);
        const double f0 = pitch::measureFundamental(toFloat(frames), kRate);
        // Signed cents of the measured fundamental from the tuning table's frequency; a 2-cent
        // tolerance.
        const double error = pitch::cents(f0, tuning::frequency(sample));
        qInfo("S%02d: %.2f Hz, %+.2f cents", sample, f0, error);
        QVERIFY2(std::abs(error) <= 2.0, qPrintable(QStringLiteral("%1 Hz, %2 cents from %3 Hz")
                                                        .arg(f0)
                                                        .arg(error)
                                                        .arg(tuning::frequency(sample))));
    }

    // The measurement above tells a detuned tone from a good one, also when the fundamental is a
    // line of beating unison strings a few cents apart.
    void pitchMeasurementSeesDetuning_data() {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("detune"); // cents
        QTest::newRow("tonic, a semitone sharp") << 120.7 << 100.0;
        QTest::newRow("middle 5, 6 cents sharp") << 361.6 << 6.0;
        QTest::newRow("high 5, 2 cents flat") << 723.3 << -2.0;
        QTest::newRow("super-high 5, 3 cents sharp") << 1449.5 << 3.0;
        QTest::newRow("middle 1, an octave low") << 241.4 << -1200.0;
        QTest::newRow("in tune") << 512.0 << 0.0;
    }
    void pitchMeasurementSeesDetuning() {
        QFETCH(double, frequency);
        QFETCH(double, detune);
        // Applies the detune in cents: 100 cents on 120.7 Hz gives 120.7 × 1.05946 ≈ 127.88 Hz.
        const double f = frequency * std::pow(2.0, detune / 1200.0);
        // Six decaying partials, each a pair of strings 4 cents apart around the partial.
        std::vector<float> tone(std::size_t(2.0 * kRate));
        for (std::size_t i = 0; i < tone.size(); ++i) {
            const double t = double(i) / kRate;
            double v = 0.0;
            // Partials stop at six or below 0.45 of the sample rate, whichever comes first, so the
            // highest tones keep no partial near Nyquist.
            for (int h = 1; h <= 6 && h * f < 0.45 * kRate; ++h) {
                for (double string : {-2.0, 2.0}) {
                    // Each partial decays as e^(-t·h) with amplitude 1/h, sounded by two strings
                    // at -2 and +2 cents, so they beat 4 cents apart.
                    v += std::exp(-t * h) / h *
                         std::sin(2.0 * std::numbers::pi * h * f * std::pow(2.0, string / 1200.0) * t);
                }
            }
            // The peak sum is at most 2 × (1 + 1/2 + … + 1/6) ≈ 4.9, so the 0.1 factor keeps
            // samples under 0.5.
            tone[i] = float(0.1 * v);
        }
        // Measured cents are taken from the nominal frequency, so they should match the detune
        // that was applied, within 0.3 cents.
        const double measured = pitch::cents(pitch::measureFundamental(tone, kRate), frequency);
        QVERIFY2(std::abs(measured - detune) < 0.3, qPrintable(QString::number(measured)));
    }

#if defined(TONMIRO_HAVE_NOTE_RENDER)
    // The committed assets are what the renderer makes now (regenerate with target make_samples).
    void assetsMatchTheRenderer() {
        namespace render = tonmiro::tools::render;
        std::vector<std::vector<std::int16_t>> made;
        try {
            // A runtime_error from the renderer, as for a missing soundfont, skips the test
            // instead of failing it.
            made = render::renderBank(render::kDefaultSoundfont);
        } catch (const std::runtime_error& error) {
            QSKIP(error.what());
        }
        QCOMPARE(made.size(), std::size_t(SampleBank::kCount));
        for (int n = 1; n <= SampleBank::kCount; ++n) {
            const auto& frames = made[std::size_t(n - 1)];
            const auto stored = SampleBank::embedded().frames(n);
            QCOMPARE(stored.size(), frames.size());
            int worst = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) {
                // The largest absolute difference over every frame of the note; up to 2 LSB is
                // allowed.
                worst = std::max(worst, std::abs(int(frames[i]) - int(stored[i])));
            }
            QVERIFY2(worst <= 2, qPrintable(QStringLiteral("S%1 differs by %2").arg(n).arg(worst)));
            const auto image = render::waveImage(frames);
            // The renderer's own WAVE image must be exactly as long as the bank's stored images.
            QCOMPARE(
                QByteArrayView(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())).size(),
                qsizetype(SampleBank::kImageSize));
        }
    }

    // A soundfont that is missing, empty or of another kind stops the renderer with a message
    // that names the file and what is wrong with it.
    void renderBankRefusesBadSoundfonts_data() {
        QTest::addColumn<QByteArray>("content"); // "-": no file at all
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray("-") << QStringLiteral("no soundfont at");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("is not a SoundFont 2 file");
        QTest::newRow("text") << QByteArray("not a soundfont at all\n")
                              << QStringLiteral("is not a SoundFont 2 file");
        QTest::newRow("a WAVE file") << SampleBank::embedded().image(1).toByteArray()
                                     << QStringLiteral("is not a SoundFont 2 file");
    }
    void renderBankRefusesBadSoundfonts() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("font.sf2"));
        // The "-" row writes nothing, so the path names a file that does not exist.
        if (content != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        try {
            tonmiro::tools::render::renderBank(path.toStdString());
            // Reached only if renderBank returned instead of throwing.
            QFAIL("rendered from a bad soundfont");
        } catch (const std::runtime_error& error) {
            const QString what = QString::fromStdString(error.what());
            // The message must carry both the expected reason and the full path of the soundfont.
            QVERIFY2(what.contains(message) && what.contains(path), qPrintable(what));
        }
    }
#endif

    void decodeImage_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("frames"); // -1: rejected
        // Every rejecting row below starts from this valid three-frame image and changes a single
        // field or chunk.
        const QByteArray good = waveImage({100, -200, 300});
        QTest::newRow("three frames") << good << 3;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("truncated header") << good.left(30) << -1;
        QTest::newRow("truncated data") << good.left(good.size() - 10) << -1;
        QByteArray b = good;
        b.replace(0, 4, "RIFX");
        QTest::newRow("big-endian form") << b << -1;
        b = good;
        b.replace(8, 4, "AVI ");
        QTest::newRow("not WAVE") << b << -1;
        b = good;
        // Format code 3 in place of PCM's 1.
        setLe16(b, 20, 3);
        QTest::newRow("float format") << b << -1;
        b = good;
        setLe16(b, 22, 2);
        QTest::newRow("stereo") << b << -1;
        b = good;
        setLe32(b, 24, 22050);
        QTest::newRow("other rate") << b << -1;
        b = good;
        setLe16(b, 34, 8);
        QTest::newRow("8-bit") << b << -1;
        b = good;
        // Declares 1000 data bytes where only 6 follow the header.
        setLe32(b, 40, 1000);
        QTest::newRow("data longer than the file") << b << -1;
        b = good;
        // The RIFF size claims far more bytes than the image holds.
        setLe32(b, 4, 100000);
        QTest::newRow("RIFF size past the end") << b << -1;
        b = good;
        b.replace(36, 4, "junk");
        QTest::newRow("no data chunk") << b << -1;
        b = good;
        b.replace(12, 4, "junk");
        QTest::newRow("no fmt chunk") << b << -1;
        // A recording with an odd-sized LIST chunk (padded) before its data.
        b = good;
        // An 8-byte chunk header, a 5-byte body and one pad byte, 14 bytes in all; the decoder
        // must skip the pad byte to find the data chunk.
        QByteArray list("LIST\x05\x00\x00\x00INFOx\x00", 14);
        b.insert(36, list);
        // The RIFF size grows by the 14 inserted bytes so the image stays consistent.
        setLe32(b, 4, le32(b, 4) + 14);
        QTest::newRow("extra chunk") << b << 3;
    }
    void decodeImage() {
        QFETCH(QByteArray, image);
        QFETCH(int, frames);
        // Rejected images decode to an empty vector; accepted ones yield the frames given to
        // waveImage.
        const auto decoded = SampleBank::decodeImage(image);
        if (frames < 0) {
            QVERIFY(decoded.empty());
        } else {
            QCOMPARE(decoded, (std::vector<std::int16_t>{100, -200, 300}));
        }
    }
};

TONMIRO_TEST_CLASS(SampleBankTest)

#include "test_sample_bank.moc"
