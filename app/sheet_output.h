#pragma once

#include "engrave/sheet.h"
#include "export/export_progress.h"

#include <QString>
#include <QStringList>

#include <stop_token>

class QPrinter;

namespace tonmiro::app {

enum class SheetFileFormat { Pdf, Png, Svg };

// The resolution of the PNG pages.
inline constexpr int kPngDpi = 300;

// Prints every page of the sheet on the printer, one sheet of paper each, the page's top left
// at the paper's (the sheet keeps its own margins). False when the printer could not be used.
bool printSheet(const engrave::Sheet& sheet, QPrinter& printer);

// The files a sheet of pages pages is written to for path: path itself for a PDF or a single
// page, else "name-1.ext", "name-2.ext", ... beside it.
QStringList sheetFilePaths(const QString& path, SheetFileFormat format, int pages);

// Writes the sheet: a PDF of all its A4 pages (vector, text as text), or a PNG at 300 dpi or an
// SVG file per page. Every file is written through QSaveFile and all are committed only when all
// were written, so a failure (or a stop) leaves no new file and old files as they were. progress
// (may be null) counts pages. Any thread: it only reads the sheet.
bool writeSheet(const engrave::Sheet& sheet, SheetFileFormat format, const QString& path,
                const QString& title, exporting::ExportProgress* progress = nullptr,
                const std::stop_token& stop = {});

} // namespace tonmiro::app
