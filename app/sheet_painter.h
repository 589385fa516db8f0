#pragma once

#include "engrave/sheet.h"

#include <QColor>

class QPainter;

namespace tonmiro::app {

// Draws engraved pages with a QPainter: the one drawing of the sheet for the screen, the
// printer, and the PDF, PNG and SVG files. Digits and words are drawn as text (a PDF holds them
// as text that can be searched and copied); lines, dots and arcs as shapes. UI thread (fonts).
class SheetPainter {
public:
    // The painter's coordinates must be page units (points from the page's top left); the page
    // background is not drawn. highlight: the event whose digits get a coloured box, or -1.
    static void paintPage(QPainter& painter, const engrave::Page& page, std::int32_t highlight = -1);

    // The colour of the highlighted note's box: the edit box's selection colour, lighter.
    static QColor highlightColour();
};

} // namespace tonmiro::app
