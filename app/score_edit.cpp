#include "app/score_edit.h"

#include "notation/gbk_codec.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace tonmiro::app {

namespace {

// A line longer than this is held as several blocks, of at most kBlockChars characters each when
// it is cut: Qt lays out a whole block on every change to it, in time that grows with its length.
constexpr int kMaxBlockChars = 4096;
constexpr int kBlockChars = 2048;
// Characters of the next block read to find where a block's last row ends: more than a row.
constexpr int kRowLookahead = 256;
// How long each turn of the idle work that finds where the rows of long lines end may take.
constexpr int kIdleSliceMs = 8;

// Keys that keep their editing effect although typed characters are thrown away.
bool isEditingKey(int key) {
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

// The characters QTextCursor::insertText() takes for a block break.
bool isBlockBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

bool isSeamAfter(const QTextBlock& block) {
    const QTextBlock next = block.next();
    return next.isValid() && ScoreIndex::continuesLine(next);
}

// Removes the characters of cursor's selection. The block left where it started keeps the
// format of the block the removal started in (Qt keeps the later block's when a removal starts
// at a block's start and runs past its break), so no line break is lost or made up.
void removeSelected(QTextCursor& cursor) {
    const QTextBlockFormat kept = cursor.document()->findBlock(cursor.selectionStart()).blockFormat();
    cursor.removeSelectedText();
    if (cursor.blockFormat() != kept) {
        cursor.setBlockFormat(kept);
    }
}

// Removes the break before block: its text joins the block before.
void removeBreakBefore(QTextDocument* doc, const QTextBlock& block) {
    QTextCursor c(doc);
    c.setPosition(block.position() - 1);
    c.setPosition(block.position(), QTextCursor::KeepAnchor);
    removeSelected(c);
}

// The length of the character just before or after position: 2 for a surrogate pair, 0 at the
// start or end of the document.
int characterLength(const QTextDocument& doc, int position, bool before) {
    const int first = before ? position - 1 : position;
    if (first < 0 || first >= doc.characterCount() - 1) {
        return 0;
    }
    const int pairStart = before ? position - 2 : position;
    const bool pair = pairStart >= 0 && pairStart + 1 < doc.characterCount() - 1 &&
                      doc.characterAt(pairStart).isHighSurrogate() &&
                      doc.characterAt(pairStart + 1).isLowSurrogate();
    return pair ? 2 : 1;
}

void insertSeam(QTextDocument* doc, int position) {
    QTextCursor c(doc);
    c.setPosition(position);
    c.insertBlock(ScoreIndex::continuationFormat());
}

} // namespace

ScoreEdit::ScoreEdit(QWidget* parent) : QPlainTextEdit(parent), m_index(*document()) {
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
        if (!m_replacingAll) {
            m_index.update(position, removed, added);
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
    QString out;
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (b.position() > from && !ScoreIndex::continuesLine(b)) {
            out += QChar::ParagraphSeparator; // the break before b lies in the range
        }
        const int begin = std::max(from, b.position()) - b.position();
        const int end = std::min(to, b.position() + b.length() - 1) - b.position();
        if (end > begin) {
            out += QStringView(b.text()).mid(begin, end - begin);
        }
    }
    return out;
}

void ScoreEdit::setText(const QByteArray& bytes) {
    // Lines too long to lay out on every key are cut into blocks where their rows end, the
    // blocks after the first marked as continuing the line. Finding the rows costs a layout of
    // the whole line, fast for notes but up to a hundred times slower for text the fonts lack:
    // past a time budget the lines are cut every kBlockChars characters, and those cuts move to
    // where the rows end in idle time (alignPendingSeams). The document is built line by line;
    // the lines' bytes are counted once at the end instead.
    m_pendingSeams = QTextCursor();
    const QString decoded = gbk::decode(bytes);
    const LineWrapper wrap = wrapper();
    const QDeadlineTimer budget(m_cutBudgetMs);
    QString shown;
    struct Cut {
        int rows = 0;           // rows of the block, 0 if not known
        bool continues = false; // the block continues the line of the block before
    };
    std::vector<std::pair<int, Cut>> cutBlocks; // by block number, the blocks of cut lines
    int pending = -1;                           // the first block followed by an uneven cut
    int block = 0;
    for (const QStringView line : QStringView(decoded).split(u'\n')) {
        if (block > 0) {
            shown += u'\n';
        }
        if (line.size() <= kMaxBlockChars) {
            shown += line;
            ++block;
            continue;
        }
        const LineWrapper::Cuts cuts = wrap.blockCuts(line, kBlockChars, budget);
        if (pending < 0 && cuts.exact < cuts.at.size()) {
            pending = block + int(cuts.exact);
        }
        int at = 0;
        for (size_t i = 0; i <= cuts.at.size(); ++i) {
            const int end = i < cuts.at.size() ? cuts.at[i] : int(line.size());
            if (i > 0) {
                shown += u'\n';
            }
            shown += line.mid(at, end - at);
            cutBlocks.push_back({block++, Cut{cuts.rows[i], i > 0}});
            at = end;
        }
    }
    m_replacingAll = true;
    setPlainText(shown);
    if (!cutBlocks.empty()) {
        QTextCursor c(document());
        c.beginEditBlock();
        auto next = cutBlocks.begin();
        int number = 0;
        for (QTextBlock b = document()->begin(); b.isValid() && next != cutBlocks.end();
             b = b.next(), ++number) {
            if (number == pending) {
                m_pendingSeams = QTextCursor(b);
            }
            if (number == next->first) {
                if (next->second.continues) {
                    c.setPosition(b.position());
                    c.setBlockFormat(ScoreIndex::continuationFormat());
                }
                // The rows the box will lay the block out in, where known already: the scroll
                // bar spans the whole line from the start, as it does for a line in one block.
                if (next->second.rows > 0) {
                    b.setLineCount(next->second.rows);
                }
                ++next;
            }
        }
        c.endEditBlock();
        document()->clearUndoRedoStacks(); // a new text has no undo
        document()->setModified(false);
        // The layout tells the box its size only when the number of blocks changes: the line
        // counts given above are news to it.
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        emit layout->documentSizeChanged(layout->documentSize());
    }
    m_replacingAll = false;
    m_index.rebuild();
    emit scoreChanged(); // once, now that every byte position is known again
    if (!m_pendingSeams.isNull()) {
        m_alignTimer.start();
    }
}

void ScoreEdit::alignPendingSeams() {
    // Moving a seam changes no byte, but it is a change of the document, which undo would have to
    // record; while there is nothing to undo or redo, it can be made with undo off. An edit
    // before the end leaves the seams further on where they are, until edits reach them.
    QTextDocument* doc = document();
    if (m_pendingSeams.isNull() || doc->isUndoAvailable() || doc->isRedoAvailable()) {
        m_pendingSeams = QTextCursor();
        return;
    }
    const LineWrapper wrap = wrapper();
    const QDeadlineTimer slice(kIdleSliceMs);
    m_movingSeams = true;
    doc->setUndoRedoEnabled(false);
    QTextCursor edit(doc);
    edit.beginEditBlock();
    QTextBlock b = m_pendingSeams.block();
    while (b.isValid() && !slice.hasExpired()) {
        if (isSeamAfter(b)) {
            int rows = 0;
            if (alignSeamAfter(wrap, b, &rows) == SeamMove::Merged) {
                continue; // b now runs on to the next seam
            }
            b.setLineCount(rows);
        }
        b = b.next();
    }
    edit.endEditBlock();
    doc->setUndoRedoEnabled(true);
    m_movingSeams = false;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize());
    if (b.isValid()) {
        m_pendingSeams.setPosition(b.position());
        m_alignTimer.start();
    } else {
        m_pendingSeams = QTextCursor();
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
    const qsizetype total = textLength();
    const qsizetype from = std::min(m_storedStart, total);
    const qsizetype to = std::min(m_storedStart + m_storedLength, total);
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

void ScoreEdit::replaceSelection(const QByteArray& bytes) {
    insertShownText(gbk::decode(bytes));
}

void ScoreEdit::insertShownText(QStringView text) {
    QTextCursor c = textCursor();
    const int steps = document()->availableUndoSteps();
    c.beginEditBlock();
    removeSelected(c);
    const int from = c.position();
    // Every break inserted here is a line break, whatever block it lands in: insertBlock()
    // without a format would copy the mark of a block that continues a line.
    qsizetype at = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isBlockBreak(text[i])) {
            continue;
        }
        c.insertText(text.mid(at, i - at).toString());
        if (i < text.size()) {
            c.insertBlock(QTextBlockFormat());
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i; // CR LF is one break
            }
        }
        at = i + 1;
    }
    reflowSeams(from, c.position());
    // Redo leaves the caret after the last change of an edit, which could be a seam moved or a
    // block format kept. A character put in at the caret and taken out again ends the edit
    // there, after the text, where redo leaves the caret in a box of plain lines.
    if (document()->availableUndoSteps() != steps) {
        c.insertText(QStringLiteral(" "));
        c.deletePreviousChar();
    }
    c.endEditBlock();
    // At the end of a block before a seam the caret belongs at the start of the next row.
    if (c.atBlockEnd() && isSeamAfter(c.block())) {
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

void ScoreEdit::reflowSeams(int from, int to) {
    QTextDocument* doc = document();
    // Cursors keep the edit's ends in place through the changes below.
    QTextCursor first(doc);
    first.setPosition(from);
    QTextCursor last(doc);
    last.setPosition(to);
    // An emptied block beside a seam would show as a row of its own: that seam goes.
    for (const QTextCursor* end : {&last, &first}) {
        const QTextBlock b = end->block();
        if (b.length() != 1) {
            continue;
        }
        if (ScoreIndex::continuesLine(b)) {
            removeBreakBefore(doc, b);
        } else if (isSeamAfter(b)) {
            removeBreakBefore(doc, b.next());
        }
    }
    // Blocks that grew too long are cut where their rows end.
    const LineWrapper wrap = wrapper();
    for (QTextBlock b = first.block(); b.isValid() && b.position() <= last.position(); b = b.next()) {
        if (b.length() - 1 > kMaxBlockChars) {
            const std::vector<int> cuts = wrap.blockCuts(b.text(), kBlockChars).at;
            for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
                insertSeam(doc, b.position() + *cut);
            }
        }
    }
    // The seams go where the rows now end: from the one before the edit (a change at the start
    // of a block may move where the row before it ends) through the first seam after the edit
    // that did not move, or at least as many rows past the edit as the box shows, so that what
    // the box shows around the edit is wrapped as one line would be. A seam further down keeps
    // its place until an edit reaches it.
    QTextBlock b = first.block();
    if (ScoreIndex::continuesLine(b) && first.positionInBlock() < kRowLookahead) {
        b = b.previous();
    }
    const int visibleRows = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 1;
    int rowsAfterEdit = 0;
    while (b.isValid() && isSeamAfter(b)) {
        int rows = 0;
        const SeamMove move = alignSeamAfter(wrap, b, &rows);
        if (move == SeamMove::Merged) {
            continue; // b now runs on to the next seam
        }
        if (b.position() > last.position()) {
            rowsAfterEdit += rows;
        }
        if (b.position() + b.length() > last.position() &&
            (move == SeamMove::None || rowsAfterEdit > visibleRows)) {
            break;
        }
        b = b.next();
    }
}

ScoreEdit::SeamMove ScoreEdit::alignSeamAfter(const LineWrapper& wrap, const QTextBlock& block, int* rows) {
    QTextDocument* doc = document();
    const QTextBlock next = block.next();
    const QString text = block.text();
    const QString nextText = next.text();
    const int seam = int(text.size());
    // The row the seam falls in, read on into the next block until that row ends.
    std::vector<int> starts;
    int rowStart = 0;
    int rowEnd = 0;
    for (int lookahead = kRowLookahead;; lookahead *= 4) {
        const int read = std::min(lookahead, int(nextText.size()));
        starts = wrap.rowStarts(QString(text).append(QStringView(nextText).left(read)));
        const auto after = std::upper_bound(starts.begin(), starts.end(), seam);
        rowStart = *(after - 1);
        if (after != starts.end()) {
            rowEnd = *after;
            break;
        }
        if (read == nextText.size()) {
            rowEnd = seam + read;
            break;
        }
    }
    // The rows that start in the block: all before the seam, less the last if it goes down.
    *rows = int(std::lower_bound(starts.begin(), starts.end(), seam) - starts.begin());
    if (rowStart == seam) {
        return SeamMove::None;
    }
    removeBreakBefore(doc, next);
    if (rowEnd == seam + nextText.size()) {
        return SeamMove::Merged; // the whole next block fits into this row
    }
    // The rest of the row comes up out of the next block, or, when this block would grow too
    // long, the row goes down into it.
    const bool down = rowEnd > kMaxBlockChars && rowStart > 0;
    insertSeam(doc, block.position() + (down ? rowStart : rowEnd));
    *rows -= down ? 1 : 0;
    return SeamMove::Moved;
}

void ScoreEdit::keyPressEvent(QKeyEvent* event) {
    // Backspace and Enter give their characters alone or with Shift; with Ctrl or Alt they give
    // other characters, thrown away as every typed one is (Ctrl+Backspace would delete a whole
    // line of notes, Ctrl+Enter and Alt+Enter would break the line).
    const bool backspaceOrEnter =
        event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (backspaceOrEnter && (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        event->accept();
        return;
    }
    // Typed characters never reach the score: notes come from the keyboard device. Copy, paste
    // and the keys that edit or move the caret keep their usual effect.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Paste)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A line break is always a real one (CR LF), never a soft line separator.
        insertShownText(u"\n");
        event->accept();
        return;
    }
    if (isEditingKey(key)) {
        stepOverSeam(event);
        if (!removeAcrossBlocks(event)) {
            QPlainTextEdit::keyPressEvent(event);
        }
        return;
    }
    event->accept();
}

void ScoreEdit::stepOverSeam(const QKeyEvent* event) {
    // Only a caret without a selection, or one that Shift and an arrow extend, moves here
    // (Shift with Backspace or Delete is Backspace or Delete).
    const int key = event->key();
    QTextCursor c = textCursor();
    const bool extend =
        (event->modifiers() & Qt::ShiftModifier) && (key == Qt::Key_Left || key == Qt::Key_Right);
    if (c.hasSelection() && !extend) {
        return;
    }
    const auto mode = extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    if ((key == Qt::Key_Left || key == Qt::Key_Backspace) && c.atBlockStart() &&
        ScoreIndex::continuesLine(c.block())) {
        c.setPosition(c.position() - 1, mode);
        setTextCursor(c);
    } else if ((key == Qt::Key_Right || key == Qt::Key_Delete) && c.atBlockEnd() && isSeamAfter(c.block())) {
        c.setPosition(c.position() + 1, mode);
        setTextCursor(c);
    }
}

bool ScoreEdit::removeAcrossBlocks(const QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Backspace && key != Qt::Key_Delete) {
        return false;
    }
    // What the key would take: the selection, a word, or one character (a surrogate pair is one).
    QTextCursor c = textCursor();
    bool single = false;
    if (!c.hasSelection()) {
        if (event->matches(QKeySequence::DeleteStartOfWord)) {
            c.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
        } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
            c.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
        } else {
            const bool back = key == Qt::Key_Backspace;
            const int length = characterLength(*document(), c.position(), back);
            c.setPosition(c.position() + (back ? -length : length), QTextCursor::KeepAnchor);
            single = true;
        }
    }
    int from = c.selectionStart();
    int to = c.selectionEnd();
    // Emptying a block beside a seam would leave a row of its own: the seam goes with it.
    const QTextBlock first = document()->findBlock(from);
    const QTextBlock last = document()->findBlock(to);
    if (from < to && from == first.position() && to == last.position() + last.length() - 1) {
        if (ScoreIndex::continuesLine(first)) {
            --from;
            single = false;
        } else if (isSeamAfter(last)) {
            ++to;
            single = false;
        }
    }
    // One character, or a removal inside one block: the box's own removal is right (and joins
    // the undo step of the removals before it, as it always has).
    if (single || document()->findBlock(from) == document()->findBlock(to)) {
        return false;
    }
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    setTextCursor(c);
    insertShownText(u"");
    return true;
}

void ScoreEdit::inputMethodEvent(QInputMethodEvent* event) {
    // An input method's committed text is typed text too.
    event->accept();
}

void ScoreEdit::mousePressEvent(QMouseEvent* event) {
    // A press inside the selection would start dragging it; here it starts a new selection, as
    // a press anywhere else does.
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ShiftModifier)) {
        QTextCursor c = textCursor();
        const int at = cursorForPosition(event->position().toPoint()).position();
        if (c.hasSelection() && at >= c.selectionStart() && at <= c.selectionEnd()) {
            c.setPosition(at);
            setTextCursor(c);
        }
    }
    QPlainTextEdit::mousePressEvent(event);
}

void ScoreEdit::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void ScoreEdit::dragMoveEvent(QDragMoveEvent* event) {
    event->ignore();
}

void ScoreEdit::dropEvent(QDropEvent* event) {
    event->ignore();
}

void ScoreEdit::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit leftButtonReleased();
    }
}

void ScoreEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The box's own menu, with Cut and Delete removing through this box, as Backspace does.
    QMenu* menu = createStandardContextMenu(event->pos());
    for (QAction* action : menu->actions()) {
        const bool cut = action->objectName() == QLatin1String("edit-cut");
        if (cut || action->objectName() == QLatin1String("edit-delete")) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this, cut] {
                if (cut) {
                    copy();
                }
                insertShownText(u"");
            });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QMimeData* ScoreEdit::createMimeDataFromSelection() const {
    const QTextCursor c = textCursor();
    bool seam = false;
    for (QTextBlock b = document()->findBlock(c.selectionStart()).next();
         b.isValid() && b.position() <= c.selectionEnd() && !seam; b = b.next()) {
        seam = ScoreIndex::continuesLine(b);
    }
    if (!seam) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    // Across a seam, copy the text as the score holds it: no line break there.
    auto* data = new QMimeData;
    data->setText(scoreText(c.selectionStart(), c.selectionEnd()).replace(QChar::ParagraphSeparator, u'\n'));
    return data;
}

void ScoreEdit::insertFromMimeData(const QMimeData* source) {
    // Pasted and dropped text goes in as one edit, its line breaks as real ones.
    if (source == nullptr || !source->hasText()) {
        return;
    }
    insertShownText(source->text());
}

} // namespace tonmiro::app
