/*
 * Renders an engraved sheet to a printer, a PDF, or per-page PNG or SVG files, all drawn by
 * SheetPainter through paintAt. paintAt scales page points to the device's dpi. writeSheet picks
 * the target paths with sheetFilePaths and opens a QSaveFile for each before writing anything. It
 * writes pages while updating progress and checking the stop token between pages. All files are
 * committed only when every page was written; otherwise each is cancelled.
 */
#include "app/sheet_output.h"

#include "app/sheet_painter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tonmiro::app {

namespace {

// Draws a page with the painter's device units at dpi.
void paintAt(QPainter& painter, const engrave::Page& page, double dpi) {
    painter.save();
    // Page units are points (72 per inch); at 300 dpi the scale is 300 / 72 ≈ 4.17.
    painter.scale(dpi / 72.0, dpi / 72.0);
    SheetPainter::paintPage(painter, page);
    painter.restore();
}

// PDF device units per inch; paintAt scales page points by 1200 / 72 ≈ 16.7.
constexpr int kPdfDpi = 1200;

bool writePdf(const engrave::Sheet& sheet, QSaveFile& file, const QString& title,
              exporting::ExportProgress* progress, const std::stop_token& stop) {
    QPdfWriter pdf(&file);
    pdf.setTitle(title);
    pdf.setCreator(QStringLiteral("Tonmiro"));
    pdf.setResolution(kPdfDpi);
    // Zero margins put the painter's origin at the paper's corner; the page carries its own
    // margins.
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QPainter painter;
    if (!painter.begin(&pdf)) {
        return false;
    }
    for (std::size_t p = 0; p < sheet.pages.size(); ++p) {
        if (stop.stop_requested()) {
            painter.end();
            return false;
        }
        // begin() already opened the first page, so newPage is called only before each later page.
        if (p > 0 && !pdf.newPage()) {
            painter.end();
            return false;
        }
        paintAt(painter, sheet.pages[p], kPdfDpi);
        if (progress != nullptr) {
            progress->setDone(static_cast<std::int64_t>(p) + 1);
        }
    }
    return painter.end();
}

bool writePng(const engrave::Page& page, QSaveFile& file) {
    // Points to pixels at kPngDpi: 72 points become 300 pixels.
    const int width = static_cast<int>(std::lround(engrave::kPageWidth * kPngDpi / 72.0));
    const int height = static_cast<int>(std::lround(engrave::kPageHeight * kPngDpi / 72.0));
    QImage image(width, height, QImage::Format_RGB32);
    // 300 dpi divided by 0.0254 metres per inch gives 11811 dots per metre.
    const int dotsPerMetre = static_cast<int>(std::lround(kPngDpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    // The painter draws no page background, so the image is filled white first.
    image.fill(Qt::white);
    QPainter painter;
    if (!painter.begin(&image)) {
        return false;
    }
    paintAt(painter, page, kPngDpi);
    painter.end();
    return image.save(&file, "PNG");
}

bool writeSvg(const engrave::Page& page, QSaveFile& file, const QString& title) {
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setTitle(title);
    // At 72 dpi one SVG unit is one point, so paintAt's scale is 1 and the view box matches the
    // page size.
    svg.setResolution(72);
    svg.setSize(QSize(static_cast<int>(std::lround(engrave::kPageWidth)),
                      static_cast<int>(std::lround(engrave::kPageHeight))));
    svg.setViewBox(QRectF(0, 0, engrave::kPageWidth, engrave::kPageHeight));
    QPainter painter;
    if (!painter.begin(&svg)) {
        return false;
    }
    painter.fillRect(QRectF(0, 0, engrave::kPageWidth, engrave::kPageHeight), Qt::white);
    paintAt(painter, page, 72);
    return painter.end();
}

} // namespace

bool printSheet(const engrave::Sheet& sheet, QPrinter& printer) {
    // Full-page mode puts the painter's origin at the paper's corner instead of the printable
    // area's.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer)) {
        return false;
    }
    const double dpi = printer.resolution();
    // The pages the dialog's range asks for (all when it sets none).
    const auto pages = static_cast<int>(sheet.pages.size());
    // The dialog's page numbers are 1-based, with 0 for no range. Example: from 2 to 5 on a 3-page
    // sheet gives indices 1 up to 3, printing pages 2 and 3.
    const int from = printer.fromPage() > 0 ? std::min(printer.fromPage(), pages) - 1 : 0;
    const int to = printer.toPage() > 0 ? std::min(printer.toPage(), pages) : pages;
    for (int p = from; p < to; ++p) {
        if (p > from && !printer.newPage()) {
            painter.end();
            return false;
        }
        paintAt(painter, sheet.pages[static_cast<std::size_t>(p)], dpi);
    }
    return painter.end();
}

QStringList sheetFilePaths(const QString& path, SheetFileFormat format, int pages) {
    // Example: "score.png" with 3 pages gives score-1.png, score-2.png and score-3.png in the same
    // folder. completeBaseName keeps inner dots, so "a.b.svg" gives "a.b-1.svg".
    if (format == SheetFileFormat::Pdf || pages <= 1) {
        return {path};
    }
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    QStringList paths;
    for (int p = 1; p <= pages; ++p) {
        QString name = base + QLatin1Char('-') + QString::number(p);
        if (!suffix.isEmpty()) {
            name += QLatin1Char('.') + suffix;
        }
        paths.append(info.dir().filePath(name));
    }
    return paths;
}

bool writeSheet(const engrave::Sheet& sheet, SheetFileFormat format, const QString& path,
                const QString& title, exporting::ExportProgress* progress, const std::stop_token& stop) {
    // Nothing is opened for an empty path or an empty sheet.
    if (path.isEmpty() || sheet.pages.empty()) {
        return false;
    }
    const int pages = static_cast<int>(sheet.pages.size());
    if (progress != nullptr) {
        progress->setTotal(pages);
        progress->setDone(0);
    }
    const QStringList paths = sheetFilePaths(path, format, pages);
    // Every file is opened before any is written. A QSaveFile destroyed without a commit leaves
    // its target untouched.
    std::vector<std::unique_ptr<QSaveFile>> files;
    for (const QString& p : paths) {
        files.push_back(std::make_unique<QSaveFile>(p));
        if (!files.back()->open(QIODevice::WriteOnly)) {
            return false; // the files opened so far are discarded unwritten
        }
    }
    bool written = true;
    if (format == SheetFileFormat::Pdf) {
        written = writePdf(sheet, *files.front(), title, progress, stop);
    } else {
        // The loop stops at the first page that fails.
        for (int p = 0; p < pages && written; ++p) {
            if (stop.stop_requested()) {
                written = false;
                break;
            }
            const engrave::Page& page = sheet.pages[static_cast<std::size_t>(p)];
            QSaveFile& file = *files[static_cast<std::size_t>(p)];
            written = format == SheetFileFormat::Png ? writePng(page, file) : writeSvg(page, file, title);
            if (progress != nullptr) {
                progress->setDone(p + 1);
            }
        }
    }
    // The stop is checked again, since it may arrive after the last page.
    if (!written || stop.stop_requested()) {
        for (const auto& f : files) {
            f->cancelWriting();
        }
        return false;
    }
    bool committed = true;
    for (const auto& f : files) {
        // commit() comes first in the expression, so every file is still committed after an
        // earlier one fails.
        committed = f->commit() && committed;
    }
    return committed;
}

} // namespace tonmiro::app
