/*
 * A scrollable widget showing the sheet's pages stacked vertically, each scaled to the viewport's
 * width. Geometry comes from scale(), pageStride and pageRect, which subtract the scroll bar's
 * value. updateScrollBar recomputes the range from the content height whenever the sheet or the
 * size changes. paintEvent draws the visible pages through SheetPainter with the highlighted
 * event. A click maps back to page units to find a note glyph and emits eventClicked. Key and
 * input-method events go to m_keyTarget when one is set.
 */
#include "app/sheet_view.h"

#include "app/sheet_painter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tonmiro::app {

namespace {

constexpr int kGap = 10;         // around and between pages, in pixels
constexpr double kClickSlop = 2; // how far beside a digit a click still hits it, in points
const QColor kGround(0x80, 0x84, 0x88);

} // namespace

SheetView::SheetView(QWidget* parent)
    : QAbstractScrollArea(parent), m_sheet(std::make_shared<engrave::Sheet>()) {
    setObjectName(QStringLiteral("乐谱视图"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Clicks give the view the keys, which it hands on to the score; the Tab key never lands
    // here from the score.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
}

void SheetView::setSheet(std::shared_ptr<const engrave::Sheet> sheet) {
    // A null sheet becomes an empty one. A highlight past the new sheet's events is cleared.
    m_sheet = sheet ? std::move(sheet) : std::make_shared<engrave::Sheet>();
    if (m_highlight >= static_cast<std::int32_t>(m_sheet->events.size())) {
        m_highlight = -1;
    }
    updateScrollBar();
    viewport()->update();
}

double SheetView::scale() const {
    // Pixels per point: the viewport width minus a gap on each side, over the page width. The 0.05
    // floor keeps pages drawable in a viewport narrower than its gaps.
    return std::max(0.05, (viewport()->width() - 2.0 * kGap) / engrave::kPageWidth);
}

double SheetView::pageStride() const {
    return engrave::kPageHeight * scale() + kGap;
}

QRectF SheetView::pageRect(int page) const {
    // In viewport pixels: the top gap, plus one stride per earlier page, minus the scroll offset.
    const double top = kGap + page * pageStride() - verticalScrollBar()->value();
    return {double(kGap), top, engrave::kPageWidth * scale(), engrave::kPageHeight * scale()};
}

QRectF SheetView::viewportRect(int page, const QRectF& pageUnits) const {
    const QRectF p = pageRect(page);
    const double s = scale();
    return {p.left() + pageUnits.left() * s, p.top() + pageUnits.top() * s, pageUnits.width() * s,
            pageUnits.height() * s};
}

void SheetView::updateScrollBar() {
    // The top gap plus each page with the gap below it. The range is clamped at 0, so a sheet
    // shorter than the viewport does not scroll.
    const double content = kGap + double(m_sheet->pages.size()) * pageStride();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
    bar->setPageStep(viewport()->height());
}

void SheetView::setHighlight(std::int32_t event, bool scroll) {
    // An event out of range clears the highlight, and keepInView then does nothing.
    if (event >= static_cast<std::int32_t>(m_sheet->events.size())) {
        event = -1;
    }
    if (event != m_highlight) {
        m_highlight = event;
        viewport()->update();
    }
    if (scroll) {
        keepInView(event);
    }
}

void SheetView::keepInView(std::int32_t event) {
    if (event >= 0 && event < static_cast<std::int32_t>(m_sheet->events.size())) {
        const engrave::EngravedEvent& e = m_sheet->events[static_cast<std::size_t>(event)];
        if (e.page < 0) {
            return;
        }
        // The note with the marks above and below it.
        const QRectF r = viewportRect(e.page, e.box.adjusted(0, -30, 0, 20));
        // The view scrolls only when the note's box leaves the viewport, then puts its top a third
        // of the way down. Example: viewport 600 and r.top 900 give value += 700, so the top lands
        // at 200.
        if (r.top() < 0 || r.bottom() > viewport()->height()) {
            QScrollBar* bar = verticalScrollBar();
            bar->setValue(bar->value() + int(r.top() - viewport()->height() / 3.0));
        }
    }
}

void SheetView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kGround);
    const double s = scale();
    for (int p = 0; p < int(m_sheet->pages.size()); ++p) {
        const QRectF r = pageRect(p);
        // Pages run top to bottom, so pages above the viewport are skipped and the loop ends at
        // the first one below it.
        if (r.bottom() < 0) {
            continue;
        }
        if (r.top() > viewport()->height()) {
            break;
        }
        painter.fillRect(r, Qt::white);
        painter.save();
        // Translating and then scaling gives SheetPainter page units with the page's top left at
        // the origin.
        painter.translate(r.topLeft());
        painter.scale(s, s);
        SheetPainter::paintPage(painter, m_sheet->pages[static_cast<std::size_t>(p)], m_highlight);
        painter.restore();
    }
}

void SheetView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

// pageRect reads the scroll value itself, so a repaint is all a scroll needs.
void SheetView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    viewport()->update();
}

void SheetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPointF at = event->position();
    const double s = scale();
    for (int p = 0; p < int(m_sheet->pages.size()); ++p) {
        const QRectF r = pageRect(p);
        if (!r.contains(at)) {
            continue;
        }
        // Viewport pixels back to page points.
        const QPointF unit((at.x() - r.left()) / s, (at.y() - r.top()) / s);
        for (const engrave::Glyph& g : m_sheet->pages[static_cast<std::size_t>(p)].glyphs) {
            const bool note = g.kind == engrave::Glyph::Kind::Digit || g.kind == engrave::Glyph::Kind::Dash;
            if (note && g.event >= 0) {
                // A dash is a thin bar, so its hit box reaches 8 points above and 6 below.
                const QRectF hit = g.kind == engrave::Glyph::Kind::Dash
                                       ? g.box().adjusted(-kClickSlop, -8, kClickSlop, 6)
                                       : g.box().adjusted(-kClickSlop, -kClickSlop, kClickSlop, kClickSlop);
                if (hit.contains(unit)) {
                    emit eventClicked(g.event);
                    break;
                }
            }
        }
        // Pages do not overlap, so only the page under the click is searched, and its first hit
        // glyph wins.
        break;
    }
    event->accept();
}

void SheetView::keyPressEvent(QKeyEvent* event) {
    if (m_keyTarget) {
        // sendEvent delivers the event synchronously to the target, which handles it as if it had
        // focus.
        QApplication::sendEvent(m_keyTarget, event);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void SheetView::keyReleaseEvent(QKeyEvent* event) {
    if (m_keyTarget) {
        QApplication::sendEvent(m_keyTarget, event);
    } else {
        QAbstractScrollArea::keyReleaseEvent(event);
    }
}

void SheetView::inputMethodEvent(QInputMethodEvent* event) {
    if (m_keyTarget) {
        QApplication::sendEvent(m_keyTarget, event);
    } else {
        QAbstractScrollArea::inputMethodEvent(event);
    }
}

void SheetView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    emit shownChanged(true);
}

void SheetView::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    emit shownChanged(false);
}

} // namespace tonmiro::app
