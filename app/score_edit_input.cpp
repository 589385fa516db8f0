// What the score edit box takes from the keys, the mouse, the clipboard and drops: typed
// characters never reach the score (notes come from the keyboard device), the keys that edit or
// move the caret act on characters, never on a seam, and nothing is dragged or dropped.

#include "app/score_edit.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tonmiro::app {

namespace {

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

// The length of the character just before or after position: 2 for a surrogate pair, 0 at the
// start or end of the document.
int characterLength(const QTextDocument& doc, int position, bool before) {
    const int size = doc.characterCount() - 1;
    const int first = before ? position - 1 : position;
    if (first < 0 || first >= size) {
        return 0;
    }
    const int start = before ? position - 2 : position;
    int units = 1;
    if (start >= 0) {
        codePointAt([&doc](int i) { return doc.characterAt(i); }, start, size, &units);
    }
    return units;
}

} // namespace

void ScoreEdit::keyPressEvent(QKeyEvent* event) {
    if (m_typingLocked) {
        // Only what moves the caret or copies: the take is being written at the caret.
        const int key = event->key();
        const bool moves = key != Qt::Key_Backspace && key != Qt::Key_Delete && key != Qt::Key_Return &&
                           key != Qt::Key_Enter && isEditingKey(key);
        if (moves || event->matches(QKeySequence::Copy)) {
            QPlainTextEdit::keyPressEvent(event);
        } else {
            event->accept();
        }
        return;
    }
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
    // Undo and redo take back and make again whole edits: a note, a paste, a recorded take.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Paste) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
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
        ScoreIndex::seamBefore(c.block())) {
        c.setPosition(c.position() - 1, mode);
        setTextCursor(c);
    } else if ((key == Qt::Key_Right || key == Qt::Key_Delete) && c.atBlockEnd() &&
               LineBlocks::seamAfter(c.block())) {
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
        if (ScoreIndex::seamBefore(first)) {
            --from;
            single = false;
        } else if (LineBlocks::seamAfter(last)) {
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
    if (m_typingLocked) {
        event->accept();
        return;
    }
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
    if (!m_blocks.seamWithin(c.selectionStart(), c.selectionEnd())) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    // Across a seam, copy the text as the score holds it: no line break there.
    auto* data = new QMimeData;
    data->setText(scoreText(c.selectionStart(), c.selectionEnd()).replace(QChar::ParagraphSeparator, u'\n'));
    return data;
}

void ScoreEdit::insertFromMimeData(const QMimeData* source) {
    // Pasted and dropped text goes in as one edit, its line breaks as real ones.
    if (source == nullptr || !source->hasText() || m_typingLocked) {
        return;
    }
    insertShownText(source->text());
}

} // namespace tonmiro::app
