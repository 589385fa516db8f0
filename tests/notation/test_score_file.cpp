/*
 * Tests writeScoreFile and readScoreFile: written bytes must reach the disk exactly and read back
 * unchanged, a read stops at the first zero byte, an unreadable path reads as empty, and a failed
 * write returns false without disturbing an existing file. The helpers in the anonymous namespace
 * read and write files directly with QFile, outside the functions under test, so what is on disk
 * is checked on its own terms. m_dir is created once and shared by the data-driven tests, which
 * reuse file names in it. Tests that change permissions or limits use a QTemporaryDir of their
 * own.
 */
#include "notation/score_file.h"
#include "tests/support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace tonmiro::notation;

namespace {

// Returning a marker instead of an empty array on open failure makes a missing file fail every
// comparison, including one against empty expected content.
QByteArray rawContent(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return f.readAll();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // QVERIFY returns from this helper only, so after a failed open the calling test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray randomWithoutNul(qsizetype size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) {
        // 1 + bounded(255) gives 1..255, never zero, so the data never hits the read's stop at a
        // zero byte. A given seed always gives the same bytes, which lets a test rebuild an
        // expected prefix.
        c = static_cast<char>(1 + rng.bounded(255));
    }
    return out;
}

} // namespace

class ScoreFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString pathOf(const QString& name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void exactBytesRoundTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("tokens and bar lines") << QByteArray("120\r\n\xA2\xD9\xA1\xAA\r\n\xA2\xDA");
        QTest::newRow("lone CR, lone LF") << QByteArray("a\rb\nc\n\r");
        QTest::newRow("0x80 and 0xFF") << QByteArray("\x80\xFF\x80");
        QTest::newRow("invalid GBK") << QByteArray("\xA2\x0D\x0A\xA2\xFF\x81");
        QTest::newRow("no trailing break") << QByteArray("\xA2\xD9");
        QTest::newRow("1 MB random") << randomWithoutNul(1 << 20, 1);
    }

    void exactBytesRoundTrip() {
        QFETCH(QByteArray, bytes);
        const QString path = pathOf(QStringLiteral("round.txt"));
        QVERIFY(writeScoreFile(path, bytes));
        QCOMPARE(rawContent(path), bytes); // no header, no byte order mark, no terminator
        QCOMPARE(readScoreFile(path), bytes);
    }

    // After the 5000-byte file, a write that did not truncate would leave 4998 'x' bytes after the
    // two new ones. Writing empty content must then give size 0.
    void replacingAFileLeavesNoOldTail() {
        const QString path = pathOf(QStringLiteral("replace.txt"));
        QVERIFY(writeScoreFile(path, QByteArray(5000, 'x')));
        QVERIFY(writeScoreFile(path, "\xA2\xD9"));
        QCOMPARE(rawContent(path), QByteArray("\xA2\xD9"));
        QVERIFY(writeScoreFile(path, QByteArray()));
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void readStopsAtTheFirstZeroByte_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        // The explicit length keeps the embedded zero, which the plain const char* constructor
        // would treat as the end.
        QTest::newRow("middle") << QByteArray("\xA2\xD9\0\xA2\xDA", 5) << QByteArray("\xA2\xD9");
        QTest::newRow("first byte") << QByteArray("\0abc", 4) << QByteArray();
        QTest::newRow("last byte") << QByteArray("abc\0", 4) << QByteArray("abc");
        QTest::newRow("several") << QByteArray("a\0b\0c", 5) << QByteArray("a");
        // The read does not keep whole pairs: it stops inside one and keeps the lone first byte.
        QTest::newRow("inside a pair") << QByteArray("\xA2\0\xD9", 3) << QByteArray("\xA2");
        QTest::newRow("after 1 MB") << (randomWithoutNul(1 << 20, 2) + QByteArray(1, '\0') + "tail")
                                    << randomWithoutNul(1 << 20, 2);
    }

    void readStopsAtTheFirstZeroByte() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        const QString path = pathOf(QStringLiteral("zero.txt"));
        writeRaw(path, content);
        QCOMPARE(readScoreFile(path), expected);
    }

    void unreadableReadsAsEmpty_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << pathOf(QStringLiteral("missing.txt"));
        QTest::newRow("folder") << m_dir.path();
        QTest::newRow("empty path") << QString();
        QTest::newRow("inside a missing folder") << pathOf(QStringLiteral("no/such.txt"));
    }

    void unreadableReadsAsEmpty() {
        QFETCH(QString, path);
        QCOMPARE(readScoreFile(path), QByteArray());
    }

    void failedWritesReportFalse_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty path") << QString();
        QTest::newRow("folder") << m_dir.path();
        QTest::newRow("missing folder") << pathOf(QStringLiteral("no/such.txt"));
        QTest::newRow("below a file") << pathOf(QStringLiteral("plain.txt/score.txt"));
    }

    void failedWritesReportFalse() {
        QFETCH(QString, path);
        // plain.txt is recreated for every row so the "below a file" path has a file as a parent.
        // The checks after the write confirm that no row altered that file or replaced the folder.
        writeRaw(pathOf(QStringLiteral("plain.txt")), "plain");
        QVERIFY(!writeScoreFile(path, "\xA2\xD9"));
        QCOMPARE(rawContent(pathOf(QStringLiteral("plain.txt"))), QByteArray("plain"));
        QVERIFY(QFileInfo(m_dir.path()).isDir());
    }

    void writeIntoReadOnlyFolderFails() {
#ifdef Q_OS_UNIX
        // The superuser ignores permission bits, so the write would succeed.
        if (geteuid() == 0) {
            QSKIP("permissions do not bind the superuser");
        }
#endif
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("score.txt"));
        writeRaw(path, "old");
        // Owner read and search only: files in the folder can still be opened, but entries can no
        // longer be created, removed or renamed in it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const bool written = writeScoreFile(path, "new");
        // Write permission is restored before the asserts, because a failing QVERIFY returns at
        // once and QTemporaryDir could then not empty the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!written);
        QCOMPARE(rawContent(path), QByteArray("old"));
    }

    // A write that runs out of room part way (here: the file size limit of the process) must
    // leave the old file whole and no temporary file behind.
    void failedWriteLeavesTheOldFileUntouched() {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("score.txt"));
        const QByteArray old = randomWithoutNul(2000, 3);
        writeRaw(path, old);

        rlimit saved{};
        // The current limits are saved so that both the limit and the signal handler can be put
        // back before any assert returns.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default, exceeding the file size limit sends SIGXFSZ, which ends the process.
        // Ignoring it makes the write fail with an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // A 64 KiB limit (65536 bytes) lies above the 2000-byte old file but far below the 1 MiB
        // of new content.
        limited.rlim_cur = rlim_t{64} * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool written = writeScoreFile(path, randomWithoutNul(1 << 20, 4));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!written);
        QCOMPARE(rawContent(path), old);
        // Hidden is included so a leftover file whose name begins with a dot would also be
        // counted.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"score.txt"});
#else
        QSKIP("needs a file size limit");
#endif
    }
};

TONMIRO_TEST_CLASS(ScoreFileTest)

#include "test_score_file.moc"
