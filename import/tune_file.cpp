/*
 * Chooses a reader by the file's first bytes, never by its extension: a MIDI header, a zip
 * signature, or XML's leading '<'. The size is checked before readAll, so an oversized file is
 * never loaded into memory.
 */
#include "import/tune_file.h"

#include "import/midi_import.h"
#include "import/musicxml_import.h"

#include <QFile>

namespace tonmiro::importing {

TuneOrError readTuneFile(const QString& path, const std::stop_token& stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, QStringLiteral("文件无法打开（%1）").arg(file.errorString())};
    }
    if (file.size() > kMaxFileBytes) {
        return {std::nullopt, QStringLiteral("文件太大（超过100 MB）")};
    }
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("MThd")) {
        return readMidi(bytes, stop);
    }
    if (bytes.startsWith("PK\x03\x04")) {
        return readCompressedMusicXml(bytes, stop);
    }
    // XML: after an optional byte-order mark and white space, a '<'.
    const QByteArray start = bytes.left(64).trimmed();
    // trimmed() strips only ASCII white space, so a leading byte-order mark is tested on its own;
    // the XML reader then judges whatever follows it.
    if (start.startsWith('<') || start.startsWith("\xEF\xBB\xBF")) {
        return readMusicXml(bytes, stop);
    }
    return {std::nullopt, QStringLiteral("这不是MIDI或MusicXML文件")};
}

} // namespace tonmiro::importing
