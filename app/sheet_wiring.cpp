/*
 * Keeps the sheet view's engraving in step with the edit box. Edits mark the sheet stale and,
 * while the view is visible, start a zero-interval single-shot timer that re-engraves. While a
 * reading is held in step, byte replacements patch the held text and reading in place; otherwise
 * refresh reads the edit box's whole text first. Selection moves set the view's highlight, and
 * clicks on a note select that note's bytes in the edit box.
 */
#include "app/sheet_wiring.h"

#include "app/score_document.h"
#include "app/score_edit.h"
#include "app/sheet_view.h"
#include "app/speed_slider.h"
#include "engrave/engraver.h"

#include <QFileInfo>

namespace tonmiro::app {

SheetWiring::SheetWiring(SheetView& view, ScoreEdit& edit, const SpeedSlider& slider,
                         const ScoreDocument& document, QWidget& window)
    : m_view(view), m_edit(edit), m_slider(slider), m_document(document) {
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SheetWiring::refresh);
    // bytesReplaced must arrive before its scoreChanged, which reads and clears the m_edited flag
    // it sets.
    connect(&m_edit, &ScoreEdit::bytesReplaced, this, &SheetWiring::bytesReplaced);
    connect(&m_edit, &ScoreEdit::scoreChanged, this, &SheetWiring::scoreChanged);
    connect(&m_edit, &ScoreEdit::selectionChanged, this, &SheetWiring::selectionMoved);
    connect(&m_edit, &ScoreEdit::cursorPositionChanged, this, &SheetWiring::selectionMoved);
    // The title is the file's name, which the caption shows.
    connect(&window, &QWidget::windowTitleChanged, this, [this] {
        m_stale = true;
        if (m_view.isVisible()) {
            m_refreshTimer.start();
        }
    });
    connect(&m_view, &SheetView::shownChanged, this, [this](bool shown) {
        if (shown && m_stale) {
            refresh();
        } else if (shown) {
            selectionMoved();
        }
    });
    connect(&m_view, &SheetView::eventClicked, this, &SheetWiring::eventClicked);
}

engrave::SheetHeader SheetWiring::header() const {
    const QString path = m_document.path();
    return {path.isEmpty() ? QString() : QFileInfo(path).completeBaseName(), m_slider.position()};
}

void SheetWiring::bytesReplaced(qsizetype at, qsizetype removed, const QByteArray& added) {
    m_edited = true;
    // Any edit that cannot be patched drops the held reading, so the next refresh reads the text
    // whole. For example, with 10 bytes held, at 8 and removed 4 gives 12 > 10.
    if (!m_inStep || !m_view.isVisible() || at < 0 || removed < 0 || at + removed > m_text.size()) {
        m_inStep = false;
        return;
    }
    m_text.replace(at, removed, added);
    notation::updateReading(m_reading, m_text, at, removed, added.size());
}

void SheetWiring::scoreChanged() {
    // A change that came without its bytes (the whole score replaced) is read whole.
    if (!m_edited) {
        m_inStep = false;
    }
    m_edited = false;
    m_stale = true;
    if (m_view.isVisible()) {
        m_refreshTimer.start();
    }
}

std::shared_ptr<const engrave::Sheet> SheetWiring::currentSheet() {
    // Engraves at once rather than waiting for the timer, so a caller never gets an outdated
    // sheet.
    if (m_stale || !m_sheet) {
        refresh();
    }
    return m_sheet;
}

void SheetWiring::refresh() {
    // Stopping the timer keeps a pending timeout from engraving the same score a second time.
    m_refreshTimer.stop();
    if (!m_inStep) {
        m_text = m_edit.text();
        m_reading = notation::readScore(m_text);
        m_inStep = true;
    }
    m_sheet = std::make_shared<const engrave::Sheet>(engrave::engraveScore(m_reading, header()));
    m_stale = false;
    m_view.setSheet(m_sheet);
    selectionMoved();
}

void SheetWiring::selectionMoved() {
    // A hidden view is skipped; shownChanged calls this again once the view is shown.
    if (!m_sheet || !m_view.isVisible()) {
        return;
    }
    const qsizetype start = m_edit.selectionStart();
    if (m_edit.selectionEnd() > start) {
        m_view.setHighlight(m_sheet->eventAtByte(start), true);
        return;
    }
    // A caret: nothing highlighted, and the note before it (the one just written) in view.
    m_view.setHighlight(-1, false);
    m_view.keepInView(start > 0 ? m_sheet->eventAtByte(start - 1) : -1);
}

void SheetWiring::eventClicked(std::int32_t event) {
    // Clicks outside the current sheet's events are ignored.
    if (!m_sheet || event < 0 || event >= static_cast<std::int32_t>(m_sheet->events.size())) {
        return;
    }
    const engrave::EngravedEvent& e = m_sheet->events[static_cast<std::size_t>(event)];
    m_edit.setSelectionStart(e.byte);
    m_edit.setSelectionLength(e.byteEnd - e.byte);
}

} // namespace tonmiro::app
