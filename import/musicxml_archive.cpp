/*
 * Opens a zipped MusicXML file from memory with QuaZip, finds its score and hands the unpacked XML
 * to readMusicXml. readEntry unpacks one entry under a size limit, which it checks against both
 * the header and the bytes actually inflated. readCompressedMusicXml uses it first for
 * META-INF/container.xml, whose rootfile names the score, and then for the score itself.
 */
#include "import/musicxml_import.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <optional>

namespace tonmiro::importing {

namespace {

// The whole of the archive's file `name`, or nothing when it cannot be read or expands beyond
// the limit (whatever its header says).
std::optional<QByteArray> readEntry(QuaZip& zip, const QString& name, QString& error) {
    if (!zip.setCurrentFile(name)) {
        error = QStringLiteral("压缩的MusicXML文件中找不到%1").arg(name);
        return std::nullopt;
    }
    QuaZipFileInfo64 info;
    // The header's size is checked first so a large entry is refused early, but the header can be
    // wrong, so the loop below also counts the real bytes.
    if (zip.getCurrentFileInfo(&info) && static_cast<qint64>(info.uncompressedSize) > kMaxExpandedBytes) {
        error = QStringLiteral("压缩的MusicXML文件解压后超过100 MB");
        return std::nullopt;
    }
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("压缩的MusicXML文件已损坏");
        return std::nullopt;
    }
    QByteArray bytes;
    // 64 KiB per read, on the stack.
    char chunk[1 << 16];
    for (;;) {
        const qint64 read = file.read(chunk, sizeof chunk);
        if (read < 0) {
            error = QStringLiteral("压缩的MusicXML文件已损坏");
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        // The limit is checked before appending, so bytes never grows past kMaxExpandedBytes.
        if (bytes.size() + read > kMaxExpandedBytes) {
            error = QStringLiteral("压缩的MusicXML文件解压后超过100 MB");
            return std::nullopt;
        }
        bytes.append(chunk, static_cast<qsizetype>(read));
    }
    file.close();
    // A read that ended without error can still leave an error set at close; such an entry is
    // refused.
    if (file.getZipError() != UNZ_OK) {
        error = QStringLiteral("压缩的MusicXML文件已损坏");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

TuneOrError readCompressedMusicXml(const QByteArray& zipBytes, const std::stop_token& stop) {
    // QBuffer takes a non-const QByteArray pointer, hence the copy.
    QByteArray data = zipBytes;
    QBuffer buffer(&data);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip)) {
        return {std::nullopt, QStringLiteral("压缩的MusicXML文件无法打开（不是zip文件或已损坏）")};
    }
    // The score the container names, else the first MusicXML file outside META-INF.
    QString score;
    QString error;
    const QStringList files = zip.getFileNameList();
    if (files.contains(QStringLiteral("META-INF/container.xml"))) {
        const std::optional<QByteArray> container =
            readEntry(zip, QStringLiteral("META-INF/container.xml"), error);
        if (!container) {
            return {std::nullopt, error};
        }
        QXmlStreamReader xml(*container);
        while (!xml.atEnd() && score.isEmpty()) {
            // Only the first rootfile is taken. A container without one leaves score empty, and
            // the search below is used instead.
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"rootfile") {
                score = xml.attributes().value(QStringLiteral("full-path")).toString();
            }
        }
    }
    if (score.isEmpty()) {
        // The search follows the archive's listing order; the first .musicxml or .xml file outside
        // META-INF is taken.
        for (const QString& f : files) {
            if (!f.startsWith(QStringLiteral("META-INF/")) &&
                (f.endsWith(QStringLiteral(".musicxml"), Qt::CaseInsensitive) ||
                 f.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))) {
                score = f;
                break;
            }
        }
    }
    if (score.isEmpty()) {
        return {std::nullopt, QStringLiteral("压缩文件中没有MusicXML乐谱")};
    }
    // A container that names a file not in the archive ends here, with readEntry's not-found
    // error.
    const std::optional<QByteArray> xml = readEntry(zip, score, error);
    if (!xml) {
        return {std::nullopt, error};
    }
    // The stop token reaches only the XML reading; unpacking runs to its end.
    return readMusicXml(*xml, stop);
}

} // namespace tonmiro::importing
