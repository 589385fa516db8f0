// The 导出 button in the main window: the dialog, the file written off the UI thread, the
// progress display and its Cancel, and what the export leaves alone.

#include "app/export_command.h"
#include "app/main_window.h"
#include "sound/sound_device.h"
#include "tests/app/scripted_export_dialog.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <sndfile.h>

using tonmiro::app::ExportDialog;
using tonmiro::app::MainWindow;
using namespace tonmiro::app::tests;
using tonmiro::exporting::ExportFormat;

namespace {

// "①" and seven dashes, n times: a beat per note.
QByteArray beats(int n) {
    return QByteArray("\xA2\xD9" + QByteArray("\xA1\xAA").repeated(7)).repeated(n);
}

sf_count_t wavFrames(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) {
        return -1;
    }
    sf_close(file);
    return info.samplerate == 48000 && info.channels == 2 ? info.frames : -1;
}

// Runs act on the modal file dialog as soon as it shows. The polling ends with the returned
// timer.
std::unique_ptr<QTimer> whenModalShows(const std::function<void(QFileDialog&)>& act) {
    auto poll = std::make_unique<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [act, poll = poll.get()] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            act(*dialog);
        }
    });
    poll->start(10);
    return poll;
}

// A whole sample's length at 48 kHz: the sound after the last note.
constexpr sf_count_t kTail = (33404LL * 48000 + 11024) / 11025;

} // namespace

class TestScoreExport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void button();
    void qtDialog_data();
    void qtDialog();
    void exportsTheWholeScoreAndLeavesTheControlsAlone();
    void dialogOffersTheLastPathOrTheScoresName();
    void cancelledDialogWritesNothing();
    void failureShowsNothing();
    void longExportShowsProgressAndCancelLeavesNoFile();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    void clickExport() { QTest::mouseClick(exportButton(*m_window), Qt::LeftButton); }

    tonmiro::sound::SoundDevice* m_sound = nullptr;
    MainWindow* m_window = nullptr;
    ScriptedExportDialog m_dialog;
    std::unique_ptr<QTemporaryDir> m_dirOwner;
    QDir m_dir;
};

void TestScoreExport::init() {
    m_sound = new tonmiro::sound::SoundDevice;
    m_window = new MainWindow(*m_sound);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
    m_dialog = ScriptedExportDialog{};
    m_window->scoreExport().setDialog(&m_dialog);
    m_dirOwner = std::make_unique<QTemporaryDir>();
    m_dir.setPath(m_dirOwner->path());
}

void TestScoreExport::cleanup() {
    delete m_window;
    delete m_sound;
    m_dirOwner.reset();
}

void TestScoreExport::button() {
    QPushButton* b = m_window->findChild<QPushButton*>(QStringLiteral("按钮导出"));
    QVERIFY(b);
    QCOMPARE(b->parentWidget(), m_window);
    QCOMPARE(b->geometry(), QRect(700, 2, 60, 20));
    QCOMPARE(b->text(), QStringLiteral("导出"));
    QVERIFY(b->isEnabled());
    // No focus of its own: the keys after a click go to the score.
    QCOMPARE(b->focusPolicy(), Qt::NoFocus);
}

void TestScoreExport::qtDialog_data() {
    QTest::addColumn<int>(
        "filter"); // the filter chosen: 0 WAV, 1 MIDI, 2 PDF, 3 PNG, 4 SVG, 5 MusicXML; -1 cancels
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("path"); // in the folder
    QTest::addColumn<int>("format");
    QTest::newRow("WAV, its extension added") << 0 << "tune"
                                              << "tune.wav" << int(ExportFormat::Wav);
    QTest::newRow("MIDI, its extension added") << 1 << "tune"
                                               << "tune.mid" << int(ExportFormat::Midi);
    QTest::newRow("PDF, its extension added") << 2 << "tune"
                                              << "tune.pdf" << int(ExportFormat::Pdf);
    QTest::newRow("PNG, its extension added") << 3 << "tune"
                                              << "tune.png" << int(ExportFormat::Png);
    QTest::newRow("SVG, its extension added") << 4 << "tune"
                                              << "tune.svg" << int(ExportFormat::Svg);
    QTest::newRow("a typed .pdf decides") << 0 << "tune.PDF"
                                          << "tune.PDF" << int(ExportFormat::Pdf);
    QTest::newRow("MusicXML, its extension added") << 5 << "tune"
                                                   << "tune.musicxml" << int(ExportFormat::MusicXml);
    QTest::newRow("the extension typed decides") << 1 << "tune.WAV"
                                                 << "tune.WAV" << int(ExportFormat::Wav);
    QTest::newRow("another extension: the filter's format") << 1 << "tune.txt"
                                                            << "tune.txt" << int(ExportFormat::Midi);
    QTest::newRow("cancelled") << -1 << "tune"
                               << "" << -1;
}

void TestScoreExport::qtDialog() {
    QFETCH(int, filter);
    QFETCH(QString, typed);
    QFETCH(QString, path);
    QFETCH(int, format);
    tonmiro::app::QtExportDialog dialog(m_window);
    QStringList shown;
    QString title;
    const auto poll = whenModalShows([&](QFileDialog& d) {
        title = d.windowTitle();
        const auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; types && i < types->count(); ++i) {
            shown << types->itemText(i);
        }
        if (filter < 0) {
            d.reject();
            return;
        }
        d.setDirectory(m_dir.path());
        // As a user picks a filter from the list, then types a name.
        auto* list = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        list->setCurrentIndex(filter);
        emit list->activated(filter);
        emit list->textActivated(list->itemText(filter));
        // Typed into the name field: selectFile() leaves the field alone while it has the focus,
        // which it may have been given already, and the accept would find no name.
        auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name->setText(typed);
        static_cast<QDialog&>(d).accept();
    });
    const auto target = dialog.askTarget(QString());
    QCOMPARE(shown,
             QStringList({QStringLiteral("WAV音频文件（*.wav）"), QStringLiteral("MIDI文件（*.mid）"),
                          QStringLiteral("PDF乐谱（*.pdf）"), QStringLiteral("PNG图片（*.png）"),
                          QStringLiteral("SVG图形（*.svg）"), QStringLiteral("MusicXML文件（*.musicxml）")}));
    QCOMPARE(title, QStringLiteral("Save As"));
    QCOMPARE(target.has_value(), filter >= 0);
    if (target) {
        QCOMPARE(target->path, m_dir.filePath(path));
        QCOMPARE(int(target->format), format);
    }
}

void TestScoreExport::exportsTheWholeScoreAndLeavesTheControlsAlone() {
    // The whole score from its first byte, whatever the caret, at the slider's position.
    auto* edit = scoreEdit(*m_window);
    edit->setText(QByteArray("\xA2\xD9\xA1\xAA\r\n\xA2\xDA")); // ①— ②
    edit->setSelectionStart(4);
    edit->setSelectionLength(2);
    speedSlider(*m_window)->setPosition(100);
    const QByteArray text = edit->text();

    QSignalSpy finished(&m_window->scoreExport(), &tonmiro::app::ExportCommand::finished);
    const QString wav = m_dir.filePath(QStringLiteral("tune.wav"));
    m_dialog.answer = ExportDialog::Target{wav, ExportFormat::Wav};
    clickExport();
    QCOMPARE(QApplication::focusWidget(), edit);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.takeFirst().at(0).toBool(), true);
    // ② starts after two units of 100 ms.
    QCOMPARE(wavFrames(wav), sf_count_t{200} * 48 + kTail);

    const QString midi = m_dir.filePath(QStringLiteral("tune.mid"));
    m_dialog.answer = ExportDialog::Target{midi, ExportFormat::Midi};
    clickExport();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.takeFirst().at(0).toBool(), true);
    QFile file(midi);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("MThd"));

    // Nothing was changed, and no progress was shown for a short export.
    QCOMPARE(edit->text(), text);
    QCOMPARE(edit->storedSelectionStart(), 4);
    QCOMPARE(edit->storedSelectionLength(), 2);
    QCOMPARE(edit->selectionStart(), 4);
    QCOMPARE(speedSlider(*m_window)->position(), 100);
    QVERIFY(exportButton(*m_window)->isEnabled());
    QCOMPARE(QApplication::focusWidget(), edit);
    QVERIFY(!m_window->findChild<QProgressDialog*>());
}

void TestScoreExport::dialogOffersTheLastPathOrTheScoresName() {
    // With no export yet and no score file: an empty name; then the last export's path.
    m_dialog.answer = std::nullopt;
    clickExport();
    const QString midi = m_dir.filePath(QStringLiteral("a.mid"));
    m_dialog.answer = ExportDialog::Target{midi, ExportFormat::Midi};
    clickExport();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->scoreExport().isExporting(), 30000);
    clickExport();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->scoreExport().isExporting(), 30000);
    QCOMPARE(m_dialog.offered, QStringList({QString(), QString(), midi}));
}

void TestScoreExport::cancelledDialogWritesNothing() {
    scoreEdit(*m_window)->setText(beats(2));
    m_dialog.answer = std::nullopt;
    clickExport();
    QCOMPARE(m_dialog.offered.size(), 1);
    QVERIFY(!m_window->scoreExport().isExporting());
    QVERIFY(exportButton(*m_window)->isEnabled());
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
    QCOMPARE(m_dir.entryList(QDir::Files), QStringList());
}

void TestScoreExport::failureShowsNothing() {
    scoreEdit(*m_window)->setText(beats(2));
    QSignalSpy finished(&m_window->scoreExport(), &tonmiro::app::ExportCommand::finished);
    const QWidgetList before = QApplication::topLevelWidgets();
    m_dialog.answer =
        ExportDialog::Target{m_dir.filePath(QStringLiteral("missing/tune.wav")), ExportFormat::Wav};
    clickExport();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QTest::qWait(100);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY2(before.contains(w) || !w->isVisible(),
                 qPrintable(w->objectName() + " shown after a failure"));
    }
    QVERIFY(exportButton(*m_window)->isEnabled());
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
}

void TestScoreExport::longExportShowsProgressAndCancelLeavesNoFile() {
    // An hour of beats at 88 ms a unit takes seconds to render: the progress comes after half a
    // second, never before, with a Cancel that stops the export and leaves no file.
    scoreEdit(*m_window)->setText(beats(5100));
    QSignalSpy finished(&m_window->scoreExport(), &tonmiro::app::ExportCommand::finished);
    const QString wav = m_dir.filePath(QStringLiteral("long.wav"));
    m_dialog.answer = ExportDialog::Target{wav, ExportFormat::Wav};
    QElapsedTimer clock;
    clock.start();
    clickExport();
    QVERIFY(m_window->scoreExport().isExporting());
    QVERIFY(!exportButton(*m_window)->isEnabled());
    // Meanwhile the window goes on: notes go into the score.
    scoreEdit(*m_window)->setSelectionStart(0);
    scoreEdit(*m_window)->replaceSelection(QByteArray("\xA2\xDD"));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->scoreExport().progressDialog(), 30000);
    QVERIFY(clock.elapsed() >= tonmiro::app::ExportCommand::kProgressDelayMs);
    QProgressDialog* progress = m_window->scoreExport().progressDialog();
    QTRY_VERIFY(progress->isVisible());
    QVERIFY(!progress->isModal());
    QCOMPARE(progress->labelText(), QStringLiteral("正在导出……"));
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0, 30000);
    QCOMPARE(finished.count(), 0);

    auto* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("取消"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QVERIFY(!QFile::exists(wav));
    QCOMPARE(m_dir.entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!m_window->scoreExport().progressDialog());
    QVERIFY(exportButton(*m_window)->isEnabled());
    // The main window is active again (the click on Cancel may have activated the progress
    // display) with the focus in the score.
    QTRY_COMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
    QVERIFY(m_window->isActiveWindow());

    // Closing the window while an export runs ends it, and leaves no file either.
    m_dialog.answer = ExportDialog::Target{wav, ExportFormat::Wav};
    clickExport();
    QVERIFY(m_window->scoreExport().isExporting());
    QTest::qWait(200);
    m_window->shutdown();
    QVERIFY(!m_window->scoreExport().isExporting());
    QVERIFY(!QFile::exists(wav));
}

TONMIRO_TEST_CLASS(TestScoreExport)

#include "test_score_export.moc"
