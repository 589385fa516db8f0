// The 导入 button in the main window: the unsaved-work question, the dialogs, the tune written as
// a new modified score without a path, the part chosen, the messages, and the worker thread with
// its progress display and Cancel.

#include "app/import_command.h"
#include "app/main_window.h"
#include "app/score_document.h"
#include "notation/gbk_codec.h"
#include "sound/sound_device.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tonmiro::app::DocumentDialogs;
using tonmiro::app::ImportCommand;
using tonmiro::app::ImportDialogs;
using tonmiro::app::MainWindow;
using namespace tonmiro::app::tests;

namespace {

// The document's dialogs: a scripted answer to the save question, and the save path offered.
struct ScriptedDocumentDialogs final : DocumentDialogs {
    // The save question's scripted answer. It starts at No, so an unsaved score is discarded
    // without asking again. The question counter is read by the tests to tell whether the question
    // was put at all.
    Answer answer = Answer::No;
    int questions = 0;
    // Each call to askSavePath records the name the window proposes. importsAsANewModifiedScore
    // expects that name to be the .txt file beside the imported one.
    QStringList savesOffered;
    // This is what every save dialog returns. Left empty, the dialog gives no path.
    std::optional<QString> savePath;
    std::optional<QString> askSavePath(const QString& current) override {
        savesOffered << current;
        return savePath;
    }
    std::optional<QString> askOpenPath(const QString& /*current*/) override { return std::nullopt; }
    // Each call is counted, so a test can tell "asked once" (something unsaved) from "not asked"
    // (nothing unsaved).
    Answer askSaveChanges() override {
        ++questions;
        return answer;
    }
};

// The import side's dialogs. Each ask returns a scripted value. What the import offers or shows is
// recorded so the tests can check it afterwards.
struct ScriptedImportDialogs final : ImportDialogs {
    // Left empty, askImportPath returns nothing, as a cancelled file dialog does.
    std::optional<QString> path;
    int pathsAsked = 0;
    // The part index returned from choosePart. Resetting it makes the part dialog report Cancel.
    std::optional<std::size_t> part; // nothing: Cancel
    std::vector<tonmiro::importing::PartSummary> partsOffered;
    // This starts at 99, which is no index in any test file. A comparison with 1 therefore only
    // passes if choosePart was really called with that hint.
    std::size_t likelyOffered = 99;
    QStringList errors;
    QStringList reports;
    std::optional<QString> askImportPath(const QString& /*current*/) override {
        ++pathsAsked;
        return path;
    }
    std::optional<std::size_t> choosePart(const std::vector<tonmiro::importing::PartSummary>& parts,
                                          std::size_t likely) override {
        partsOffered = parts;
        likelyOffered = likely;
        return part;
    }
    void showError(const QString& reason) override { errors << reason; }
    void showReport(const QString& report) override { reports << report; }
};

// Writes a 32-bit value big-endian, most significant byte first. For example, 300 becomes 00 00 01
// 2C, the byte order a MIDI chunk length needs.
QByteArray be32(quint32 v) {
    const char b[] = {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    return QByteArray(b, 4);
}

// A format-0 file of 96 pulses to the quarter note from channel messages given as
// (delta, status, key, velocity).
QByteArray midiOf(const QList<std::array<int, 4>>& events) {
    // The track body is built four bytes per event. The delta goes in as one byte, which is a
    // valid variable-length quantity only below 128; the deltas used here (0, 48, 96) all fit.
    QByteArray body;
    for (const auto& e : events) {
        body += char(e[0]);
        body += char(e[1]);
        body += char(e[2]);
        body += char(e[3]);
    }
    // End-of-track meta event with a zero delta. It closes the track, so a file cut short of it is
    // a broken file.
    body += QByteArray("\x00\xFF\x2F\x00", 4);
    // Header chunk: length 6, format 0, one track, and division 0x60 (96 pulses to the quarter).
    // The MTrk length is taken from the body actually built.
    return QByteArray("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk" + be32(quint32(body.size())) + body;
}

// Score text from its characters; a line break is a bar line.
QByteArray score(const char* utf8) {
    // The score edit holds encoded bytes, so expected texts are built the same way before being
    // compared with its text.
    return tonmiro::gbk::encode(QString::fromUtf8(utf8));
}

} // namespace

class TestScoreImport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void button();
    void importsAsANewModifiedScore();
    void asksForThePartWhenThereAreSeveral();
    void reportsChromaticNotesOnce();
    void importsMusicXml();
    void badFileLeavesTheScore();
    void cancelledQuestionOrDialogImportsNothing();
    void longImportShowsProgressAndCancelLeavesTheScore();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    // Writes the bytes into this test's temporary directory and returns the full path, ready to
    // hand to the scripted path dialog.
    QString write(const QString& name, const QByteArray& bytes) {
        QString path = m_dir->filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QPushButton* importButton() const { return control<QPushButton>(*m_window, "按钮导入"); }
    QPushButton* saveButton() const { return control<QPushButton>(*m_window, "按钮保存文件"); }
    // Clicks 导入 and waits until the import has ended; its outcome.
    bool importFile() {
        // The spy is made before the click because an import that fails or is cancelled early may
        // emit finished before mouseClick returns. In that case the spy is already non-empty and
        // no wait is needed. The first signal argument carries the outcome; a 30 s timeout counts
        // as false.
        QSignalSpy finished(&m_window->scoreImport(), &ImportCommand::finished);
        QTest::mouseClick(importButton(), Qt::LeftButton);
        if (finished.isEmpty() && !finished.wait(30000)) {
            return false;
        }
        return finished.takeFirst().at(0).toBool();
    }

    // Owned by the test. It is deleted after the window in cleanup, because the window is built on
    // a reference to it.
    tonmiro::sound::SoundDevice* m_sound = nullptr;
    MainWindow* m_window = nullptr;
    // Both dialog objects are members, and the window keeps pointers to them. init gives them
    // fresh values before the window is made, so nothing counted in one test leaks into the next.
    ScriptedDocumentDialogs m_documentDialogs;
    ScriptedImportDialogs m_dialogs;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestScoreImport::init() {
    m_documentDialogs = ScriptedDocumentDialogs{};
    m_dialogs = ScriptedImportDialogs{};
    m_sound = new tonmiro::sound::SoundDevice;
    // The document's dialogs go in at construction. The import dialogs can only be set once the
    // window and its import command exist.
    m_window = new MainWindow(*m_sound, &m_documentDialogs);
    m_window->show();
    // Later checks of QApplication::focusWidget need a shown and active window.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
    m_window->scoreImport().setDialogs(&m_dialogs);
    // Each test gets its own directory. Resetting it in cleanup removes the files written there.
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestScoreImport::cleanup() {
    delete m_window;
    delete m_sound;
    m_dir.reset();
}

void TestScoreImport::button() {
    QPushButton* b = importButton();
    QCOMPARE(b->parentWidget(), m_window);
    QCOMPARE(b->geometry(), QRect(700, 27, 60, 20));
    QCOMPARE(b->text(), QStringLiteral("导入"));
    // The button takes no focus, so after an import the keys stay with the score edit; the focus
    // checks below depend on this.
    QCOMPARE(b->focusPolicy(), Qt::NoFocus);
}

void TestScoreImport::importsAsANewModifiedScore() {
    // C4 for a quarter note, E4 for an eighth, in C major (found from the notes).
    const QString path = write(QStringLiteral("tune.mid"), midiOf({{0, 0x90, 60, 90},
                                                                   {96, 0x80, 60, 0},
                                                                   {0, 0x90, 64, 90},
                                                                   {48, 0x80, 64, 0},
                                                                   {0, 0x90, 67, 90},
                                                                   {48, 0x90, 67, 0}}));
    // The third note, G4, ends with a note-on of velocity 0, which MIDI treats as a note-off. It
    // too lasts 48 pulses, an eighth.
    m_dialogs.path = path;
    QVERIFY(importFile());
    QCOMPARE(m_documentDialogs.questions, 0); // nothing unsaved: no question
    QVERIFY(m_dialogs.partsOffered.empty());  // one part: taken without asking
    // One quarter is eight units: ① and seven dashes. An eighth is ③ or ⑤ with three dashes. The
    // file sets no tempo, and the first line reads 120.
    QCOMPARE(scoreEdit(*m_window)->text(), score("120\n①———————③———⑤———\n"));
    QVERIFY(m_window->document().isModified());
    // Modified with no path: the imported tune is a new, unsaved score, not a document tied to the
    // .mid file.
    QVERIFY(m_window->document().path().isEmpty());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tonmiro    ") + path + QStringLiteral(" (导入)"));
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
    QVERIFY(m_dialogs.errors.isEmpty());
    QVERIFY(m_dialogs.reports.isEmpty());

    // Save asks for a .txt name beside the imported file, and never writes over it.
    const QByteArray midiBytes = [&] {
        // The MIDI bytes are read before saving, so the last check proves the save wrote to the
        // .txt and left this file byte for byte.
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const QString txt = m_dir->filePath(QStringLiteral("tune.txt"));
    // Because the document has no path, Save must ask; the scripted answer accepts the proposed
    // name.
    m_documentDialogs.savePath = txt;
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QCOMPARE(m_documentDialogs.savesOffered, QStringList{txt});
    QVERIFY(!m_window->document().isModified());
    QCOMPARE(m_window->document().path(), txt);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tonmiro    ") + txt);
    QFile saved(txt);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), scoreEdit(*m_window)->text());
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), midiBytes);
}

// Status 0x90/0x80 is channel 1 and 0x91/0x81 is channel 2. Channel 1 plays keys 48 and 43;
// channel 2 plays 72 and 74.
void TestScoreImport::asksForThePartWhenThereAreSeveral() {
    // Channel 1 a low line, channel 2 a high one: the high one is offered as the melody.
    m_dialogs.path = write(QStringLiteral("two.mid"), midiOf({{0, 0x90, 48, 90},
                                                              {0, 0x91, 72, 90},
                                                              {96, 0x80, 48, 0},
                                                              {0, 0x81, 72, 0},
                                                              {0, 0x90, 43, 90},
                                                              {0, 0x91, 74, 90},
                                                              {96, 0x80, 43, 0},
                                                              {0, 0x81, 74, 0}}));
    m_dialogs.part = 0; // the user takes the low one
    QVERIFY(importFile());
    QCOMPARE(m_dialogs.partsOffered.size(), std::size_t{2});
    // Index 1 is the channel 2 line: two notes spanning keys 72 to 74. It is the one offered as
    // likely.
    QCOMPARE(m_dialogs.likelyOffered, std::size_t{1});
    QCOMPARE(m_dialogs.partsOffered[1].notes, 2);
    QCOMPARE(m_dialogs.partsOffered[1].lowest, 72);
    QCOMPARE(m_dialogs.partsOffered[1].highest, 74);
    QVERIFY(scoreEdit(*m_window)->text().startsWith("120\r\n"));

    // Cancel in the part dialog: nothing imported.
    scoreEdit(*m_window)->setText("kept");
    const QString caption = m_window->windowTitle();
    m_dialogs.part.reset();
    QVERIFY(!importFile());
    QCOMPARE(scoreEdit(*m_window)->text(), QByteArray("kept"));
    QCOMPARE(m_window->windowTitle(), caption);
}

// Keys 60, 66, 61, 67, 64, 65, 71, 72 are C, F sharp, C sharp, G, E, F, B, C. Only 66 and 61 lie
// outside C major, and both are among the first notes.
void TestScoreImport::reportsChromaticNotesOnce() {
    // C major with an F sharp and a C sharp in bar 1: one report.
    m_dialogs.path = write(QStringLiteral("sharp.mid"), midiOf({{0, 0x90, 60, 90},
                                                                {96, 0x80, 60, 0},
                                                                {0, 0x90, 66, 90},
                                                                {96, 0x80, 66, 0},
                                                                {0, 0x90, 61, 90},
                                                                {96, 0x80, 61, 0},
                                                                {0, 0x90, 67, 90},
                                                                {96, 0x80, 67, 0},
                                                                {0, 0x90, 64, 90},
                                                                {96, 0x80, 64, 0},
                                                                {0, 0x90, 65, 90},
                                                                {96, 0x80, 65, 0},
                                                                {0, 0x90, 71, 90},
                                                                {96, 0x80, 71, 0},
                                                                {0, 0x90, 72, 90},
                                                                {96, 0x80, 72, 0}}));
    QVERIFY(importFile());
    // Both changed notes come in a single message giving their count and the bar, not one message
    // per note.
    QCOMPARE(m_dialogs.reports, QStringList{QStringLiteral("有2个变化音已改为最近的音：第1小节")});
}

// The tempo of 72 shows as 072. The tied G is 3 + 1 quarters: ① and 23 dashes fill the first bar's
// 24 units. The second bar opens with 8 dashes for the tied quarter, then ⑤ and 15 dashes for the
// half note D5.
void TestScoreImport::importsMusicXml() {
    // G major (one sharp), 3/4, a dotted half note G4 tied over the bar line to a quarter, and a
    // half note D5: G is degree 1.
    m_dialogs.path = write(QStringLiteral("tune.musicxml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<score-partwise version="4.0"><part-list><score-part id="P1"><part-name>Voice</part-name></score-part></part-list>
<part id="P1"><measure number="1"><attributes><divisions>1</divisions><key><fifths>1</fifths></key>
<time><beats>3</beats><beat-type>4</beat-type></time></attributes>
<direction><sound tempo="72"/></direction>
<note><pitch><step>G</step><octave>4</octave></pitch><duration>3</duration><tie type="start"/></note></measure>
<measure number="2"><note><pitch><step>G</step><octave>4</octave></pitch><duration>1</duration><tie type="stop"/></note>
<note><pitch><step>D</step><octave>5</octave></pitch><duration>2</duration></note></measure></part></score-partwise>)");
    QVERIFY(importFile());
    QCOMPARE(scoreEdit(*m_window)->text(),
             score("072\n①———————————————————————\n————————⑤———————————————\n"));
    QCOMPARE(m_window->windowTitle(),
             QStringLiteral("Tonmiro    ") + *m_dialogs.path + QStringLiteral(" (导入)"));
}

void TestScoreImport::badFileLeavesTheScore() {
    scoreEdit(*m_window)->setText("mine");
    const QString caption = m_window->windowTitle();
    m_documentDialogs.answer = DocumentDialogs::Answer::No;
    const QByteArray good = midiOf({{0, 0x90, 60, 90}, {96, 0x80, 60, 0}});
    // Six bytes are cut: the end-of-track event and part of the last note-off. The track length
    // still claims the full body, so the data runs out early.
    m_dialogs.path = write(QStringLiteral("cut.mid"), good.left(good.size() - 6));
    QVERIFY(!importFile());
    // The score was changed, so the question comes once. No lets the import go on to the file,
    // which then fails.
    QCOMPARE(m_documentDialogs.questions, 1);
    QCOMPARE(m_dialogs.errors.size(), 1);
    QVERIFY(!m_dialogs.errors.front().isEmpty());
    QCOMPARE(scoreEdit(*m_window)->text(), QByteArray("mine"));
    QCOMPARE(m_window->windowTitle(), caption);
    QVERIFY(m_window->document().isModified());
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
    // After a failure the button is enabled again, so another import can be started.
    QVERIFY(importButton()->isEnabled());
}

void TestScoreImport::cancelledQuestionOrDialogImportsNothing() {
    scoreEdit(*m_window)->setText("mine");
    // Cancel at the save question stops before the file dialog, so pathsAsked stays 0.
    m_documentDialogs.answer = DocumentDialogs::Answer::Cancel;
    m_dialogs.path = write(QStringLiteral("a.mid"), midiOf({{0, 0x90, 60, 90}, {96, 0x80, 60, 0}}));
    QTest::mouseClick(importButton(), Qt::LeftButton);
    QCOMPARE(m_documentDialogs.questions, 1);
    QCOMPARE(m_dialogs.pathsAsked, 0);
    m_documentDialogs.answer = DocumentDialogs::Answer::No;
    // Now the question passes, but the file dialog returns no path. No import starts and the score
    // is untouched.
    m_dialogs.path.reset();
    QTest::mouseClick(importButton(), Qt::LeftButton);
    QCOMPARE(m_dialogs.pathsAsked, 1);
    QVERIFY(!m_window->scoreImport().isImporting());
    QCOMPARE(scoreEdit(*m_window)->text(), QByteArray("mine"));
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
}

void TestScoreImport::longImportShowsProgressAndCancelLeavesTheScore() {
    // A million and a half notes (about 9 MB) take seconds: the progress comes after half a second,
    // and its Cancel leaves the score as it was.
    QByteArray body;
    // Each note is 6 bytes through running status, so 1,500,000 notes make 9,000,000 bytes. The
    // reserve leaves room for the start and end bytes.
    constexpr int kNotes = 1500000;
    body.reserve(kNotes * 7 + 16);
    body += QByteArray("\x00\x90", 2);
    for (int i = 0; i < kNotes; ++i) {
        const char key = char(60 + i % 12);
        // Note-on key with velocity 90, delta 12, note-on same key with velocity 0 (the note-off),
        // and delta 0 before the next note. The status byte is given only once, at the start of
        // the body.
        const char note[] = {key, char(90), char(12), key, char(0), char(0)}; // running status
        body.append(note, 6);
    }
    // The last note's trailing zero delta is followed by one more velocity-0 note-on (key 60),
    // then the end-of-track meta event.
    body += QByteArray("\x3C\x00\x00\xFF\x2F\x00", 6);
    const QByteArray midi =
        QByteArray("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk" + be32(quint32(body.size())) + body;
    m_dialogs.path = write(QStringLiteral("long.mid"), midi);
    scoreEdit(*m_window)->setText("mine");
    m_documentDialogs.answer = DocumentDialogs::Answer::No;
    const QString caption = m_window->windowTitle();
    QSignalSpy finished(&m_window->scoreImport(), &ImportCommand::finished);
    QElapsedTimer clock;
    clock.start();
    // The click returns while the worker still reads the file. The button stays disabled until
    // finished.
    QTest::mouseClick(importButton(), Qt::LeftButton);
    QVERIFY(m_window->scoreImport().isImporting());
    QVERIFY(!importButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(m_window->scoreImport().progressDialog(), 30000);
    // The progress dialog must not appear before the delay has passed from the click.
    QVERIFY(clock.elapsed() >= ImportCommand::kProgressDelayMs);
    QProgressDialog* progress = m_window->scoreImport().progressDialog();
    QTRY_VERIFY(progress->isVisible());
    // Not modal, so the score stays editable during the import; the second part of this test
    // relies on that.
    QVERIFY(!progress->isModal());
    QCOMPARE(progress->labelText(), QStringLiteral("正在导入……"));
    // The progress dialog's only push button is its Cancel button.
    auto* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QCOMPARE(scoreEdit(*m_window)->text(), QByteArray("mine"));
    QCOMPARE(m_window->windowTitle(), caption);
    QVERIFY(m_dialogs.errors.isEmpty());
    QVERIFY(importButton()->isEnabled());
    // Focus goes back to the score edit only after the import ends, hence the wait.
    QTRY_COMPARE(QApplication::focusWidget(), scoreEdit(*m_window));

    // Notes entered while the file is read are offered a save before the tune replaces them.
    m_documentDialogs.questions = 0;
    m_documentDialogs.answer = DocumentDialogs::Answer::No;
    scoreEdit(*m_window)->setText(QByteArray());
    m_documentDialogs.savePath = m_dir->filePath(QStringLiteral("saved.txt"));
    // The empty score is saved to saved.txt, so at the click nothing is unsaved and the question
    // is skipped.
    m_window->document().save(); // nothing unsaved: no question at the click
    QVERIFY(!m_window->document().isModified());
    QTest::mouseClick(importButton(), Qt::LeftButton);
    QCOMPARE(m_documentDialogs.questions, 0);
    // Typing during the import makes the score modified again. The question therefore comes when
    // the tune is ready to replace it, and answering Cancel keeps ⑤.
    scoreEdit(*m_window)->replaceSelection(score("⑤"));
    m_documentDialogs.answer = DocumentDialogs::Answer::Cancel;
    // This import runs to the end of the file instead of being cancelled, so the timeout is
    // longer.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QCOMPARE(m_documentDialogs.questions, 1);
    QCOMPARE(scoreEdit(*m_window)->text(), score("⑤"));

    // Closing the window while an import runs ends it.
    m_documentDialogs.answer = DocumentDialogs::Answer::No;
    QTest::mouseClick(importButton(), Qt::LeftButton);
    QVERIFY(m_window->scoreImport().isImporting());
    // shutdown stops the worker before returning: isImporting is false at once, and the score
    // still holds ⑤.
    m_window->shutdown();
    QVERIFY(!m_window->scoreImport().isImporting());
    QCOMPARE(scoreEdit(*m_window)->text(), score("⑤"));
}

TONMIRO_TEST_CLASS(TestScoreImport)

#include "test_score_import.moc"
