/*
 * Prints the score's sheet when the 打印 button is clicked. print() fetches the sheet and sets up an
 * A4 portrait printer named after the document, then lets m_ask decide. It returns focus to the
 * score, and prints only when the answer is yes and a sheet exists. setAsk swaps in another
 * question for tests.
 */
#include "app/print_wiring.h"

#include "app/score_edit.h"
#include "app/sheet_output.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace tonmiro::app {

PrintWiring::PrintWiring(QPushButton& button, ScoreEdit& edit, QWidget& window, SheetSource sheet,
                         TitleSource title)
    : m_edit(edit), m_window(window), m_sheet(std::move(sheet)), m_title(std::move(title)) {
    // Installs the default Qt print dialog, so m_ask is never empty when print() runs.
    setAsk(nullptr);
    connect(&button, &QPushButton::clicked, this, &PrintWiring::print);
}

void PrintWiring::setAsk(Ask ask) {
    if (!ask) {
        ask = [this](QPrinter& printer) {
            QPrintDialog dialog(&printer, &m_window);
            dialog.setWindowTitle(QStringLiteral("打印"));
            return dialog.exec() == QDialog::Accepted;
        };
    }
    m_ask = std::move(ask);
}

void PrintWiring::print() {
    // Fetched before the dialog, so the pages are the sheet as it stood at the click.
    const std::shared_ptr<const engrave::Sheet> sheet = m_sheet();
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    printer.setFromTo(0, 0);
    const QString title = m_title ? m_title() : QString();
    printer.setDocName(title.isEmpty() ? QStringLiteral("未命名") : title);
    const bool go = m_ask(printer);
    // Runs before the early return, so a cancel also hands the keys back.
    m_edit.takeFocus();
    if (!go || !sheet) {
        return;
    }
    emit printed(printSheet(*sheet, printer));
    m_edit.takeFocus();
}

} // namespace tonmiro::app
