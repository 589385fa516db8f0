/*
 * Checks the sound device as its callers see it: nothing sounds or opens before bind(), volume
 * reads back the packed left and right levels, a missing driver leaves binding and playing silent,
 * concurrent starts from two threads are all counted, and a second bind keeps the open stream. The
 * disk-driver test reads back what the mixer renders and checks its level, channel balance and
 * pitch against the embedded sample bank. ScopedEnv picks the SDL driver for each test, and it
 * must be built before the device binds.
 */
#include "sound/mixer.h"
#include "sound/sample_bank.h"
#include "sound/sound_device.h"
#include "tests/support/test_registry.h"
#include "tools/pitch.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using tonmiro::sound::Mixer;
using tonmiro::sound::SampleBank;
using tonmiro::sound::SoundDevice;
namespace pitch = tonmiro::tools;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the string must outlive the object; every caller
    // here passes a literal.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    // Restores an earlier value even if it was empty, and unsets a variable that was not set
    // before, so later tests see the environment as it was.
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    // Copying is deleted, so no two objects restore the same variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

class SoundDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void playBeforeBindIsNotHeard() {
        SoundDevice device;
        QVERIFY(!device.isBound());
        device.playSample(1);
        device.playSample(26);
        QVERIFY(!device.isOutputOpen());
        QCOMPARE(device.mixer().activeVoices(), 0);
    }

    void volumeReadsBackTheLevelsLastSet_data() {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("silence") << 0 << 0;
        QTest::newRow("position 1") << 655 << 655;
        QTest::newRow("position 50") << 32767 << 32767;
        QTest::newRow("position 99") << 64879 << 64879;
        QTest::newRow("full") << 65535 << 65535;
        QTest::newRow("different channels") << 1 << 65534;
    }
    void volumeReadsBackTheLevelsLastSet() {
        QFETCH(int, left);
        QFETCH(int, right);
        SoundDevice device;
        // Before the first setVolume there is no level to read back.
        QVERIFY(!device.volume().has_value());
        device.setVolume(quint16(left), quint16(right));
        // Left goes in the low 16 bits and right in the high 16 bits; for "different channels", 1
        // | (65534 << 16) = 4294836225.
        QCOMPARE(device.volume(), std::optional<quint32>(quint32(left) | (quint32(right) << 16)));
    }

    // With no usable driver, binding and playing go on silently.
    void noDriverStaysSilent() {
        ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
        SoundDevice device;
        device.bind();
        QVERIFY(device.isBound());
        QVERIFY(!device.isOutputOpen());
        device.playSample(5);
        device.setVolume(100, 100);
        QCOMPARE(device.mixer().activeVoices(), 0);
    }

    // The dummy driver: starts from the UI thread and another thread at the same time, then
    // the device is destroyed while the voices still sound.
    void playFromTwoThreadsThenDestroyWhileSounding() {
        auto device = std::make_unique<SoundDevice>();
        device->bind();
        QVERIFY(device->isBound());
        QVERIFY(device->isOutputOpen());
        // Samples 0 and 27 are outside the 1..26 the loops use, and the 200 voices expected below
        // count only the loop starts, so these two calls must start no voice.
        device->playSample(0);
        device->playSample(27);
        std::thread playback([&] {
            for (int i = 0; i < 100; ++i) {
                device->playSample(1 + i % 26);
            }
        });
        for (int i = 0; i < 100; ++i) {
            device->playSample(26 - i % 26);
        }
        playback.join();
        // 100 starts from each thread; none may be dropped, even when both threads start voices at
        // the same time.
        QTRY_VERIFY_WITH_TIMEOUT(device->mixer().activeVoices() == 200, 5000);
        QCOMPARE(device->mixer().droppedStarts(), std::uint64_t(0));
        // Destroys the device while all 200 voices are still sounding.
        device.reset();
    }

    void secondBindKeepsTheStream() {
        SoundDevice device;
        device.bind();
        // The second bind must leave the stream open, and a start after it must still reach the
        // mixer.
        device.bind();
        QVERIFY(device.isOutputOpen());
        device.playSample(3);
        QTRY_COMPARE_WITH_TIMEOUT(device.mixer().activeVoices(), 1, 5000);
    }

    // SDL's disk driver writes what the mixer renders to a file: one played sample must come
    // out at its level and pitch, scaled by the volume.
    void diskDriverReceivesTheSample() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.raw"));
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", QFile::encodeName(path));
        // Paced at about one 256-frame period per buffer, so the mixer's clock follows the stream
        // as on a real device; unpaced, the whole file could be written before the start is due.
        ScopedEnv delay("SDL_DISKAUDIODELAY", "5");
        constexpr int sample = 12;
        QByteArray raw;
        {
            SoundDevice device;
            device.bind();
            QVERIFY(device.isOutputOpen());
            // The left channel is set to about half the right one's level; the right channel is at
            // full level.
            device.setVolume(32767, 65535);
            device.playSample(sample);
            // Wait until the whole note has been written.
            const qint64 wanted = qint64(4.0 * 48000) * 2 * qint64(sizeof(float));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= wanted, 20000);
            // The file can reach the wanted size while the voice is still active, so the test also
            // waits until it ends.
            QTRY_COMPARE_WITH_TIMEOUT(device.mixer().activeVoices(), 0, 20000);
        }
        QFile out(path);
        QVERIFY(out.open(QIODevice::ReadOnly));
        raw = out.readAll();
        std::vector<float> left;
        std::vector<float> right;
        const auto* frames = reinterpret_cast<const float*>(raw.constData());
        // Interleaved stereo frames: even floats are left and odd floats are right; a trailing
        // half frame is skipped.
        for (qsizetype i = 0; i + 1 < raw.size() / qsizetype(sizeof(float)); i += 2) {
            left.push_back(frames[i]);
            right.push_back(frames[i + 1]);
        }
        // The note is taken from the first nonzero right frame on, so leading silence does not
        // skew the pitch measurement.
        const auto first = std::find_if(right.begin(), right.end(), [](float v) { return v != 0.0f; });
        QVERIFY(first != right.end());
        const std::vector<float> note(first, right.end());
        float peakLeft = 0.0f;
        float peakRight = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            peakLeft = std::max(peakLeft, std::abs(left[i]));
            peakRight = std::max(peakRight, std::abs(right[i]));
        }
        float samplePeak = 0.0f;
        for (auto v : SampleBank::embedded().frames(sample)) {
            // The bank holds 16-bit values, scaled by 1/32768 here to the float range the device
            // writes.
            samplePeak = std::max(samplePeak, std::abs(v / 32768.0f));
        }
        QVERIFY2(std::abs(peakRight - samplePeak) < 0.02f * samplePeak,
                 qPrintable(QString::number(peakRight)));
        // With left at 32767 of 65535, the left peak should be half the right one, within 1%.
        QVERIFY(std::abs(peakLeft - 0.5f * peakRight) < 0.01f * peakRight);
        const double f0 = pitch::measureFundamental(note, 48000.0, 0.1);
        // Sample 12 should sound 19 equal-tempered semitones above 120.7 Hz, within 4 cents.
        QVERIFY2(std::abs(pitch::cents(f0, 120.7 * std::pow(2.0, 19 / 12.0))) < 4.0,
                 qPrintable(QString::number(f0)));
    }
};

TONMIRO_TEST_CLASS(SoundDeviceTest)

#include "test_sound_device.moc"
