#include "app/sheet_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tonmiro::app {

namespace {

using engrave::Glyph;
using engrave::TextItem;

// One face for digits and words: it holds the CJK title, the digits and "♩".
QFont sheetFont(double points, bool bold = false) {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    // Outlines at every size: the same shapes on the screen, in a PDF and in an SVG.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

QColor SheetPainter::highlightColour() {
    return {255, 214, 102};
}

void SheetPainter::paintPage(QPainter& painter, const engrave::Page& page, std::int32_t highlight) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Fonts sized in points would follow the device's resolution; the page's units are points,
    // so the font's pixel size is set through a painter scaled to 72 dpi.
    const double dpi = painter.device() != nullptr ? painter.device()->logicalDpiY() : 72.0;
    const double unscale = 72.0 / dpi;

    if (highlight >= 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColour());
        for (const Glyph& g : page.glyphs) {
            if (g.event == highlight && (g.kind == Glyph::Kind::Digit || g.kind == Glyph::Kind::Dash)) {
                painter.drawRoundedRect(g.box().adjusted(-1.5, g.kind == Glyph::Kind::Dash ? -5 : -1.5, 1.5,
                                                         g.kind == Glyph::Kind::Dash ? 5 : 1.5),
                                        1.5, 1.5);
            }
        }
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    QPainterPath tie;
    QPainterPath dots;
    for (const Glyph& g : page.glyphs) {
        switch (g.kind) {
        case Glyph::Kind::Digit:
            break; // below, as text
        case Glyph::Kind::Dash:
        case Glyph::Kind::Underline:
        case Glyph::Kind::BarLine:
        case Glyph::Kind::ThickBar:
            painter.drawRect(g.box());
            break;
        case Glyph::Kind::AugDot:
        case Glyph::Kind::OctaveDot:
            dots.addEllipse(g.box());
            break;
        case Glyph::Kind::Tie: {
            // A crescent: the outer curve up, the inner one back, thicker in the middle.
            const QRectF b = g.box();
            const QPointF left(b.left(), b.bottom());
            const QPointF right(b.right(), b.bottom());
            const double inset = std::min(b.width() / 4, 6.0);
            tie.moveTo(left);
            tie.cubicTo(QPointF(b.left() + inset, b.top()), QPointF(b.right() - inset, b.top()), right);
            tie.cubicTo(QPointF(b.right() - inset, b.top() + 1.3), QPointF(b.left() + inset, b.top() + 1.3),
                        left);
            tie.closeSubpath();
            break;
        }
        }
    }
    painter.drawPath(dots);
    painter.drawPath(tie);

    // Digits, as text centred in their boxes on the baseline.
    painter.setPen(Qt::black);
    painter.save();
    painter.scale(unscale, unscale);
    const double up = 1.0 / unscale;
    painter.setFont(sheetFont(engrave::kDigitFontSize));
    const QFontMetricsF metrics(painter.font(), painter.device());
    double advance[10] = {};
    for (int d = 0; d < 10; ++d) {
        advance[d] = metrics.horizontalAdvance(QChar(u'0' + d));
    }
    for (const Glyph& g : page.glyphs) {
        if (g.kind != Glyph::Kind::Digit || g.code < '0' || g.code > '9') {
            continue;
        }
        const int d = g.code - '0';
        const double x = (g.x + g.w / 2.0) * up - advance[d] / 2;
        painter.drawText(QPointF(x, (g.y + g.h) * up), QString(QChar(u'0' + d)));
    }
    painter.restore();

    painter.save();
    painter.scale(unscale, unscale);
    for (const TextItem& t : page.texts) {
        painter.setFont(sheetFont(t.size, t.role == TextItem::Role::Title));
        const QFontMetricsF m(painter.font(), painter.device());
        const double width = m.horizontalAdvance(t.text);
        double left = t.x * up;
        if (t.align == TextItem::Align::Centre) {
            left -= width / 2;
        } else if (t.align == TextItem::Align::Right) {
            left -= width;
        }
        painter.drawText(QPointF(left, t.baseline * up), t.text);
    }
    painter.restore();
    painter.restore();
}

} // namespace tonmiro::app
