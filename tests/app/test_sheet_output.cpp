// The engraved sheet's printing and its export as PDF, PNG and SVG files, from the real main
// window.

#include "app/export_command.h"
#include "app/main_window.h"
#include "app/print_wiring.h"
#include "engrave/engraver.h"
#include "notation/score_reading.h"
#include "sound/sound_device.h"
#include "tests/app/scripted_export_dialog.h"
#include "tests/app/sheet_scores.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using tonmiro::app::ExportDialog;
using tonmiro::app::MainWindow;
using namespace tonmiro::app::tests;
using tonmiro::exporting::ExportFormat;

namespace {

// The pages of a PDF file as Qt writes it (its page objects are not compressed); 0 when it is no
// PDF. What pdftotext and pdfinfo make of the files is checked end to end (tests/e2e), since a
// test built with ThreadSanitizer cannot start programs.
int pdfPages(const QString& path) {
    // A file that cannot be opened counts as no PDF and gives 0, so a missing output fails any
    // page comparison rather than the read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray bytes = file.readAll();
    // Only a file that starts with the PDF header and whose media box begins "[0 0 595" is
    // counted; any other page width gives 0.
    if (!bytes.startsWith("%PDF-") || !bytes.contains("/MediaBox [0 0 595")) {
        return 0;
    }
    // Each page object is counted by "/Type /Page" followed by a newline, carriage return, slash
    // or space, so "/Type /Pages" of the page tree never matches.
    return int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page/") +
               bytes.count("/Type /Page "));
}

} // namespace

// Each test function gets a fresh sound device, main window, scripted export dialog and temporary
// folder from init(), which cleanup() tears down again.
class TestSheetOutput : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void printsThePagesAndCancelPrintsNothing();
    void exportsPdfPngSvg();
    void exportToAFolderThatCannotBeWrittenLeavesNothing();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    // The spy exists before the click. The result is true only if finished arrives within 20 s and
    // its first argument is true, so a failed export and a hung one both give false.
    bool exportTo(const QString& path, ExportFormat format) {
        m_dialog.answer = ExportDialog::Target{path, format};
        QSignalSpy finished(&m_window->scoreExport(), &tonmiro::app::ExportCommand::finished);
        QTest::mouseClick(exportButton(*m_window), Qt::LeftButton);
        return finished.wait(20000) && finished.at(0).at(0).toBool();
    }

    // The window is built on this device, so it is created first in init() and deleted last in
    // cleanup().
    tonmiro::sound::SoundDevice* m_sound = nullptr;
    MainWindow* m_window = nullptr;
    // The window's export command keeps a pointer to this member, so it must outlive m_window.
    ScriptedExportDialog m_dialog;
    // Each test gets a new folder, which is removed with its files when the pointer is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSheetOutput::init() {
    m_sound = new tonmiro::sound::SoundDevice;
    m_window = new MainWindow(*m_sound);
    m_window->show();
    // Clicks sent before the window is exposed could be lost, so the test stops here if it never
    // appears.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
    // The member persists across test functions, so the answer left by the previous test is
    // cleared.
    m_dialog = ScriptedExportDialog{};
    m_window->scoreExport().setDialog(&m_dialog);
    m_dir = std::make_unique<QTemporaryDir>();
}

// The window goes before the device it holds a reference to.
void TestSheetOutput::cleanup() {
    delete m_window;
    delete m_sound;
    m_dir.reset();
}

void TestSheetOutput::printsThePagesAndCancelPrintsNothing() {
    scoreEdit(*m_window)->setText(quarterBars(120));
    const QString pdf = m_dir->filePath(QStringLiteral("printed.pdf"));
    auto& print = m_window->sheetPrint();
    QSignalSpy printed(&print, &tonmiro::app::PrintWiring::printed);
    // An ask that returns false stands for a cancelled print dialog: no printed signal and no file
    // may follow.
    print.setAsk([](QPrinter&) { return false; });
    QTest::mouseClick(control<QPushButton>(*m_window, "按钮打印"), Qt::LeftButton);
    QCOMPARE(printed.count(), 0);
    QVERIFY(!QFile::exists(pdf));

    // This ask sends the print to a PDF file, so the printed pages can be counted without a
    // printer.
    print.setAsk([&pdf](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    QTest::mouseClick(control<QPushButton>(*m_window, "按钮打印"), Qt::LeftButton);
    QCOMPARE(printed.count(), 1);
    QVERIFY(printed.at(0).at(0).toBool());
    // The expected count comes from engraving the same text directly with a default header, so
    // print and engraver must agree page for page.
    QCOMPARE(
        pdfPages(pdf),
        int(tonmiro::engrave::engraveScore(tonmiro::notation::readScore(quarterBars(120)), {}).pages.size()));
}

void TestSheetOutput::exportsPdfPngSvg() {
    scoreEdit(*m_window)->setText(quarterBars(120)); // three pages
    const QString pdf = m_dir->filePath(QStringLiteral("tune.pdf"));
    QVERIFY(exportTo(pdf, ExportFormat::Pdf));
    QCOMPARE(pdfPages(pdf), 3);

    const QString png = m_dir->filePath(QStringLiteral("tune.png"));
    QVERIFY(exportTo(png, ExportFormat::Png));
    // A sheet of several pages is written as one file per page, numbered from 1 after the given
    // stem; the name as given is not written.
    QVERIFY(!QFile::exists(png));
    for (const char* name : {"tune-1.png", "tune-2.png", "tune-3.png"}) {
        QImageReader reader(m_dir->filePath(QString::fromLatin1(name)));
        const QImage page = reader.read();
        QVERIFY2(!page.isNull(), name);
        QCOMPARE(page.size(), QSize(2480, 3508));
        // Dots per metre times 0.0254 metres per inch gives dots per inch, rounded to 300.
        QCOMPARE(std::lround(page.dotsPerMeterX() * 0.0254), 300L);
    }
    // With no fourth file, exactly one file exists for each of the three pages.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("tune-4.png"))));

    // One page: the name as given.
    scoreEdit(*m_window)->setText(quarterBars(3));
    const QString svg = m_dir->filePath(QStringLiteral("short.svg"));
    QVERIFY(exportTo(svg, ExportFormat::Svg));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QVERIFY(xml.contains("<svg"));
    // The SVG's view box starts at the same 595 width that pdfPages requires of the PDF.
    QVERIFY(xml.contains("viewBox=\"0 0 595"));
    QVERIFY(xml.contains("<text"));
}

void TestSheetOutput::exportToAFolderThatCannotBeWrittenLeavesNothing() {
    scoreEdit(*m_window)->setText(quarterBars(120));
    // The "missing" subfolder does not exist.
    const QString missing = m_dir->filePath(QStringLiteral("missing/tune.png"));
    QVERIFY(!exportTo(missing, ExportFormat::Png));
    // The failed export does not create the folder.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("missing"))));
    // The window goes on: the next export works.
    QVERIFY(exportTo(m_dir->filePath(QStringLiteral("tune.pdf")), ExportFormat::Pdf));
}

TONMIRO_TEST_CLASS(TestSheetOutput)

#include "test_sheet_output.moc"
