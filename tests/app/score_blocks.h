#pragma once

// Documents of blocks as the score edit box holds them, for the tests of its byte index and its
// long-line blocks.

#include "app/score_index.h"
#include "notation/gbk_codec.h"

#include <QPlainTextDocumentLayout>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>

namespace tonmiro::app::tests {

inline QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The character that stands for a byte GBK cannot decode (a surrogate pair).
inline QString escape(unsigned char byte) {
    const char32_t c = tonmiro::gbk::escapeFor(byte);
    return QString::fromUcs4(&c, 1);
}

// A document of blocks; a block whose text starts with '+' continues the line before it (the
// '+' is not part of its text).
inline void fill(QTextDocument& doc, const QStringList& blocks) {
    // The edit box's layout: without one, a document sends no change notices.
    if (qobject_cast<QPlainTextDocumentLayout*>(doc.documentLayout()) == nullptr) {
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    }
    QStringList plain;
    for (const QString& b : blocks) {
        plain << (b.startsWith(u'+') ? b.mid(1) : b);
    }
    doc.setPlainText(plain.join(u'\n'));
    QTextCursor c(&doc);
    QTextBlock block = doc.begin();
    for (const QString& b : blocks) {
        if (b.startsWith(u'+')) {
            c.setPosition(block.position());
            c.setBlockFormat(ScoreIndex::seamFormat());
        }
        block = block.next();
    }
}

} // namespace tonmiro::app::tests
