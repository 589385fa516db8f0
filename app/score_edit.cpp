#include "app/score_edit.h"

#include "notation/gbk_codec.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace tonmiro::app {

namespace {

// How long each turn of the idle work that finds where the rows of long lines end may take.
constexpr int kIdleSliceMs = 8;

} // namespace

ScoreEdit::ScoreEdit(QWidget* parent) : QPlainTextEdit(parent), m_index(*document()), m_blocks(*document()) {
    setObjectName(QStringLiteral("编辑框1"));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setUndoRedoEnabled(true);
    // Scores are left-to-right: saying so spares Qt a scan of the whole line for its direction on
    // every cursor move, which is most of a playback step in a long line.
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    document()->setDefaultTextOption(option);

    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::Normal);
    setFont(f);

    // Black on white, and the selection drawn the same whether or not the box has the focus,
    // so the playback highlight shows while the user works elsewhere.
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Base, Qt::white);
        pal.setColor(group, QPalette::Text, Qt::black);
    }
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);

    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
        if (m_replacingAll) {
            return;
        }
        const qsizetype before = m_index.totalBytes();
        m_index.update(position, removed, added);
        // Moving the seams of long lines changes no byte.
        if (!m_movingSeams) {
            // The text before the change is as it was, so its byte count is too.
            const QByteArray bytes = gbk::encode(scoreText(position, position + added));
            const qsizetype at = m_index.bytePosition(position);
            emit bytesReplaced(at, bytes.size() - (m_index.totalBytes() - before), bytes);
        }
    });
    // Qt drops a block's shaped text after every paint of it unless asked to keep it; the block
    // the caret and the playback highlight are in keeps it, so a step does not shape the whole
    // block again. A cursor marks that block: it stays in a live block through every edit.
    m_cachedBlock = QTextCursor(document());
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        const QTextBlock block = textCursor().block();
        if (block != m_cachedBlock.block()) {
            m_cachedBlock.block().layout()->setCacheEnabled(false);
            block.layout()->setCacheEnabled(true);
            m_cachedBlock.setPosition(block.position());
        }
    });
    // One turn of the idle work at a time, however often a score is opened.
    m_alignTimer.setSingleShot(true);
    m_alignTimer.setInterval(0);
    connect(&m_alignTimer, &QTimer::timeout, this, &ScoreEdit::alignPendingSeams);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_replacingAll && !m_movingSeams) {
            emit scoreChanged();
        }
    });
}

// The raw text keeps every character as typed (toPlainText() would turn a no-break space into a
// space); block breaks come as U+2029, which encodes as CR LF.
QByteArray ScoreEdit::text() const {
    if (!m_index.hasSeams()) {
        return gbk::encode(document()->toRawText());
    }
    return gbk::encode(scoreText(0, document()->characterCount() - 1));
}

QString ScoreEdit::scoreText(int from, int to) const {
    return m_blocks.scoreText(from, to);
}

void ScoreEdit::setText(const QByteArray& bytes) {
    // Lines too long to lay out on every key are parted into blocks at seams where their rows end,
    // within a time budget; seams made past it move to where the rows end in idle time
    // (alignPendingSeams). The lines' bytes are counted once at the end.
    m_blocks.dropPending();
    const QString decoded = gbk::decode(bytes);
    const LineWrapper wrap = wrapper();
    const LineBlocks::Layout layout = LineBlocks::layOut(decoded, wrap, QDeadlineTimer(m_seamBudgetMs));
    m_replacingAll = true;
    setPlainText(layout.text);
    if (!layout.blocks.empty()) {
        m_blocks.apply(layout);
        document()->clearUndoRedoStacks(); // a new text has no undo
        document()->setModified(false);
        // The layout tells the box its size only when the number of blocks changes: the line
        // counts given to the blocks are news to it.
        QAbstractTextDocumentLayout* docLayout = document()->documentLayout();
        emit docLayout->documentSizeChanged(docLayout->documentSize());
    }
    m_replacingAll = false;
    m_index.rebuild();
    emit scoreChanged(); // once, now that every byte position is known again
    if (m_blocks.hasPending()) {
        m_alignTimer.start();
    }
}

void ScoreEdit::alignPendingSeams() {
    // Moving a seam changes no byte, but it is a change of the document, which undo would have to
    // record; while there is nothing to undo or redo, it can be made with undo off. An edit
    // before the end leaves the seams further on where they are, until edits reach them.
    QTextDocument* doc = document();
    if (doc->isUndoAvailable() || doc->isRedoAvailable()) {
        m_blocks.dropPending();
        return;
    }
    if (!m_blocks.hasPending()) {
        return;
    }
    m_movingSeams = true;
    doc->setUndoRedoEnabled(false);
    const bool more = m_blocks.alignPending(wrapper(), QDeadlineTimer(kIdleSliceMs));
    doc->setUndoRedoEnabled(true);
    m_movingSeams = false;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize());
    if (more) {
        m_alignTimer.start();
    }
}

qsizetype ScoreEdit::textLength() const {
    return m_index.totalBytes();
}

QByteArray ScoreEdit::selectedText() const {
    const QTextCursor c = textCursor();
    if (!c.hasSelection()) {
        return {};
    }
    return gbk::encode(scoreText(c.selectionStart(), c.selectionEnd()));
}

qsizetype ScoreEdit::selectionStart() const {
    return bytePosition(textCursor().selectionStart());
}

qsizetype ScoreEdit::selectionEnd() const {
    return bytePosition(textCursor().selectionEnd());
}

void ScoreEdit::setSelectionStart(qsizetype start) {
    m_storedStart = std::max<qsizetype>(start, 0);
    reselect();
}

void ScoreEdit::setSelectionLength(qsizetype length) {
    m_storedLength = std::max<qsizetype>(length, 0);
    reselect();
}

void ScoreEdit::reselect() {
    selectBytes(m_storedStart, m_storedStart + m_storedLength);
}

void ScoreEdit::selectBytes(qsizetype start, qsizetype end) {
    const qsizetype total = textLength();
    const qsizetype from = std::min(std::max<qsizetype>(start, 0), total);
    const qsizetype to = std::min(std::max(end, from), total);
    // A boundary inside a two-byte character widens the selection to whole characters: the
    // start rounds down, the end rounds up, so stepping on by two bytes always moves forward.
    // At a seam the start goes to the next block (where its character is shown) and the end
    // stays at the end of the block before (so the highlight does not take in the seam).
    const int fromChar = m_index.charPosition(from);
    const auto endSide = to > from ? ScoreIndex::AtSeam::EndOfBlock : ScoreIndex::AtSeam::StartOfNext;
    int toChar = m_index.charPosition(to, endSide);
    if (bytePosition(toChar) < to) {
        toChar = m_index.charPosition(to + 1, endSide);
    }
    QTextCursor c = textCursor();
    c.setPosition(fromChar);
    c.setPosition(std::max(toChar, fromChar), QTextCursor::KeepAnchor);
    setTextCursor(c);
    ensureCursorVisible();
}

void ScoreEdit::replaceSelection(const QByteArray& bytes, UndoStep step) {
    insertShownText(gbk::decode(bytes), step);
}

void ScoreEdit::insertShownText(QStringView text, UndoStep step) {
    QTextCursor c = textCursor();
    const int steps = document()->availableUndoSteps();
    if (step == UndoStep::JoinPrevious && document()->isUndoAvailable()) {
        c.joinPreviousEditBlock();
    } else {
        c.beginEditBlock();
    }
    m_blocks.replace(c, text, wrapper(), visibleRows());
    // Redo leaves the caret after the last change of an edit, which could be a seam moved or a
    // block format kept. A character put in at the caret and taken out again ends the edit
    // there, after the text, where redo leaves the caret in a box of plain lines.
    if (document()->availableUndoSteps() != steps) {
        c.insertText(QStringLiteral(" "));
        c.deletePreviousChar();
    }
    c.endEditBlock();
    // At the end of a block before a seam the caret belongs at the start of the next row.
    if (c.atBlockEnd() && LineBlocks::seamAfter(c.block())) {
        c.movePosition(QTextCursor::NextBlock);
    }
    setTextCursor(c);
    ensureCursorVisible();
}

LineWrapper ScoreEdit::wrapper() const {
    // As QPlainTextEdit lays out its blocks: the viewport's width less the document's margins,
    // and no wrapping at all before the viewport has a width.
    const QTextDocument* doc = document();
    const qreal width =
        viewport()->width() > 0 ? viewport()->width() - 2 * doc->documentMargin() : qreal(INT_MAX);
    return LineWrapper(doc->defaultFont(), doc->defaultTextOption(), width,
                       doc->documentLayout()->paintDevice());
}

int ScoreEdit::visibleRows() const {
    return viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 1;
}

void ScoreEdit::takeFocus() {
    if (!isVisible() && m_standIn && m_standIn->isVisible()) {
        m_standIn->setFocus(Qt::OtherFocusReason);
        return;
    }
    setFocus(Qt::OtherFocusReason);
}

} // namespace tonmiro::app
