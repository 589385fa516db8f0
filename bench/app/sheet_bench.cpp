// The engraved sheet's figures: reading and engraving a whole score (what every edit on the
// sheet page costs), drawing one page on the screen, and writing a 100-page PDF.
//
// BM_ReadScore, BM_Engrave and BM_ReadAndEngrave on a 1 MB song (bars of a verse with eighths,
// sixteenths, dotted notes, rests, ties and octave dots, CR LF after each) and on 1 MB of random
// bytes; BM_PaintPage draws the first page at the sheet page's scale (862 pixels wide) into an
// image; BM_EditText takes the 1 MB score's bytes from the edit box; BM_PdfExport writes the 100-page sheet
// (the song cut to 100 pages) through writeSheet.
//
// Run with QT_QPA_PLATFORM=offscreen.

#include "app/score_edit.h"
#include "app/sheet_output.h"
#include "app/sheet_painter.h"
#include "engrave/engraver.h"
#include "notation/gbk_codec.h"
#include "notation/score_reading.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using tonmiro::engrave::engraveScore;
using tonmiro::engrave::SheetHeader;
using tonmiro::notation::readScore;

constexpr qsizetype kMiB = qsizetype(1024) * 1024;

QByteArray verse() {
    const char* bars[] = {
        "①———————①———②———③———————·———②———",  "⒌———⒍———①———————————————⑤—③—②———",
        "③—————②—①———————０———————⑸———⑹———", "①———————②———————⑤———————————————",
        "————————③———————⒎———⒍———⒌———————",  "０———————————————⑤———————————⑥———",
    };
    QByteArray out;
    for (const char* b : bars) {
        out += tonmiro::gbk::encode(QString::fromUtf8(b)) + "\r\n";
    }
    return out;
}

QByteArray song(qsizetype bytes) {
    const QByteArray v = verse();
    QByteArray s;
    while (s.size() + v.size() <= bytes) {
        s += v;
    }
    return s;
}

QByteArray randomBytes(qsizetype bytes) {
    QRandomGenerator random(19);
    QByteArray s(bytes, '\0');
    for (char& c : s) {
        c = static_cast<char>(random.bounded(1, 256));
    }
    return s;
}

const SheetHeader kHeader{QStringLiteral("song"), 88};

void BM_ReadScore(benchmark::State& state) {
    const QByteArray text = state.range(0) != 0 ? randomBytes(kMiB) : song(kMiB);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readScore(text));
    }
}

void BM_Engrave(benchmark::State& state) {
    const QByteArray text = state.range(0) != 0 ? randomBytes(kMiB) : song(kMiB);
    const auto reading = readScore(text);
    std::size_t pages = 0;
    for (auto _ : state) {
        const auto sheet = engraveScore(reading, kHeader);
        pages = sheet.pages.size();
        benchmark::DoNotOptimize(sheet);
    }
    state.counters["pages"] = double(pages);
}

void BM_ReadAndEngrave(benchmark::State& state) {
    const QByteArray text = state.range(0) != 0 ? randomBytes(kMiB) : song(kMiB);
    for (auto _ : state) {
        benchmark::DoNotOptimize(engraveScore(readScore(text), kHeader));
    }
}

void BM_PaintPage(benchmark::State& state) {
    const auto sheet = engraveScore(readScore(song(kMiB / 16)), kHeader);
    const double scale = 842.0 / tonmiro::engrave::kPageWidth;
    QImage image(842, int(tonmiro::engrave::kPageHeight * scale), QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(scale, scale);
        tonmiro::app::SheetPainter::paintPage(painter, sheet.pages.front());
    }
}

void BM_PdfExport(benchmark::State& state) {
    auto sheet = engraveScore(readScore(song(kMiB)), kHeader);
    sheet.pages.resize(100);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("song.pdf"));
    for (auto _ : state) {
        if (!tonmiro::app::writeSheet(sheet, tonmiro::app::SheetFileFormat::Pdf, path,
                                      QStringLiteral("song"))) {
            state.SkipWithError("not written");
        }
    }
    state.counters["bytes"] = double(QFile(path).size());
}

// What the sheet reads of the edit box on every edit: the whole score's bytes.
void BM_EditText(benchmark::State& state) {
    tonmiro::app::ScoreEdit edit;
    edit.setText(song(kMiB));
    for (auto _ : state) {
        benchmark::DoNotOptimize(edit.text());
    }
}

} // namespace

BENCHMARK(BM_EditText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadScore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engrave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndEngrave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfExport)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
