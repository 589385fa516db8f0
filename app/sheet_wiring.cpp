#include "app/sheet_wiring.h"

#include "app/score_document.h"
#include "app/score_edit.h"
#include "app/sheet_view.h"
#include "app/speed_slider.h"
#include "engrave/engraver.h"

#include <QFileInfo>

namespace tonmiro::app {

SheetWiring::SheetWiring(SheetView& view, ScoreEdit& edit, const SpeedSlider& slider,
                         const ScoreDocument& document, QWidget& window, Reader reader)
    : m_view(view), m_edit(edit), m_slider(slider), m_document(document), m_read(std::move(reader)) {
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &SheetWiring::refresh);
    connect(&m_edit, &ScoreEdit::scoreChanged, this, &SheetWiring::scoreChanged);
    connect(&m_edit, &ScoreEdit::selectionChanged, this, &SheetWiring::selectionMoved);
    connect(&m_edit, &ScoreEdit::cursorPositionChanged, this, &SheetWiring::selectionMoved);
    // The title is the file's name, which the caption shows.
    connect(&window, &QWidget::windowTitleChanged, this, &SheetWiring::scoreChanged);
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

void SheetWiring::scoreChanged() {
    m_stale = true;
    if (m_view.isVisible()) {
        m_refreshTimer.start();
    }
}

std::shared_ptr<const engrave::Sheet> SheetWiring::currentSheet() {
    if (m_stale || !m_sheet) {
        refresh();
    }
    return m_sheet;
}

void SheetWiring::refresh() {
    m_refreshTimer.stop();
    const QByteArray text = m_edit.text();
    m_sheet = std::make_shared<const engrave::Sheet>(engrave::engraveScore(m_read(text), header()));
    m_stale = false;
    m_view.setSheet(m_sheet);
    selectionMoved();
}

void SheetWiring::selectionMoved() {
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
    if (!m_sheet || event < 0 || event >= static_cast<std::int32_t>(m_sheet->events.size())) {
        return;
    }
    const engrave::EngravedEvent& e = m_sheet->events[static_cast<std::size_t>(event)];
    m_edit.setSelectionStart(e.byte);
    m_edit.setSelectionLength(e.byteEnd - e.byte);
}

} // namespace tonmiro::app
