#pragma once

#include "app/line_blocks.h"
#include "app/line_wrapper.h"
#include "app/score_index.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>

namespace tonmiro::app {

// The score edit box 编辑框1. It shows the GBK score decoded (losslessly, see gbk::decode) and
// speaks bytes to the rest of the program: every position and length below is a byte count in
// the GBK text.
//
// A line too long for Qt to lay out quickly on every key is held as several blocks of the
// document, parted where the box wraps the line into rows, so it looks the same; the seams
// stand for no bytes, move only inside the edits that need them (so undo restores them with the
// text) and are stepped over by the caret keys, Backspace and Delete. Everything said in bytes
// below counts them as nothing.
//
// Selection model: beside the live selection (what is highlighted, where the caret is) the box
// keeps a stored start and a stored length, both 0 at first. Writing either re-selects from the
// stored start for the stored length (held within the text) and scrolls it into view; reading
// the start gives the live selection's start. The selection stays highlighted while the box
// does not have the focus.
//
// The long lines' blocks are kept by LineBlocks, the byte positions by ScoreIndex; what the box
// takes from keys, mouse, clipboard and drops is in score_edit_input.cpp.
//
// UI thread only.
class ScoreEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ScoreEdit(QWidget* parent = nullptr);

    QByteArray text() const;               // the whole score
    void setText(const QByteArray& bytes); // replaces the whole score (one text-changed notice)
    qsizetype textLength() const;          // bytes, without encoding the text

    QByteArray selectedText() const;           // bytes of the live selection
    qsizetype selectionStart() const;          // live
    qsizetype selectionEnd() const;            // live
    void setSelectionStart(qsizetype start);   // stored start, then re-select
    void setSelectionLength(qsizetype length); // stored length, then re-select
    // Selects the bytes [start, end) live, as a write of the stored values does, leaving the stored
    // start and length alone (a take written at its own place does not move where playback starts).
    void selectBytes(qsizetype start, qsizetype end);
    qsizetype storedSelectionStart() const { return m_storedStart; }
    qsizetype storedSelectionLength() const { return m_storedLength; }

    // Gives the keyboard to the score: to the box, or, while the box is hidden behind another
    // page, to the widget that stands in for it there and hands it the keys (the sheet).
    void takeFocus();
    void setStandIn(QWidget* standIn) { m_standIn = standIn; }

    // Whether an edit starts an undo step of its own or joins the step of the edit before it.
    enum class UndoStep { New, JoinPrevious };

    // Replaces the live selection with bytes as one undoable edit; the caret ends after them.
    // JoinPrevious makes it part of the previous edit's undo step (a recorded take is written
    // piece by piece and taken back by one undo).
    void replaceSelection(const QByteArray& bytes, UndoStep step = UndoStep::New);

    // While locked (a take is being written at the caret), typing, pasting, undo and the
    // context menu's edits leave the text alone; the caret and the selection still move, and
    // Copy still copies. The program's own edits go on.
    void setTypingLocked(bool locked) { m_typingLocked = locked; }
    bool isTypingLocked() const { return m_typingLocked; }

    // Byte position <-> character position in the document.
    int charPosition(qsizetype bytePos) const { return m_index.charPosition(bytePos); }
    qsizetype bytePosition(int charPos) const { return m_index.bytePosition(charPos); }

    // How long setText() may spend finding where the rows of long lines end (the rest is found
    // in idle time); 150 ms unless a test wants it shorter.
    void setSeamBudget(int milliseconds) { m_seamBudgetMs = milliseconds; }

    // The text of the character range [from, to) of the document as the score holds it: seams
    // left out, every other block break as U+2029 (which encodes as CR LF).
    QString scoreText(int from, int to) const;

signals:
    // Once per change of the text, whatever made it.
    void scoreChanged();
    // Before scoreChanged, for every edit but a replacement of the whole score (setText): the
    // removed bytes at byte `at` were replaced with `added`.
    void bytesReplaced(qsizetype at, qsizetype removed, const QByteArray& added);
    // The left mouse button was released over the box.
    void leftButtonReleased();

protected:
    // No drag and drop: the score changes only through typing, note entry and the file commands.
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void reselect();
    // Idle work after Open: moves the seams made past the time budget to where the rows end, a
    // slice at a time, while nothing has been edited.
    void alignPendingSeams();
    // Replaces the live selection with decoded text as one undoable edit.
    void insertShownText(QStringView text, UndoStep step = UndoStep::New);
    // Before a caret key, Backspace or Delete: puts the caret on the side of a seam where the
    // key acts on a character, not on the seam.
    void stepOverSeam(const QKeyEvent* event);
    // Backspace or Delete whose removal runs across a block break is made here (the box's own
    // removal could change the line breaks around seams); true when it was.
    bool removeAcrossBlocks(const QKeyEvent* event);
    // How the box's rows break, and how many it shows.
    LineWrapper wrapper() const;
    int visibleRows() const;

    ScoreIndex m_index;
    LineBlocks m_blocks;
    QTextCursor m_cachedBlock; // in the block whose layout keeps its shaped text
    QTimer m_alignTimer;       // runs alignPendingSeams() when the event loop is idle
    bool m_replacingAll = false;
    bool m_typingLocked = false;
    bool m_movingSeams = false; // changing only where the seams are: no change notice
    int m_seamBudgetMs = 150;
    qsizetype m_storedStart = 0;
    qsizetype m_storedLength = 0;
    QPointer<QWidget> m_standIn;
};

} // namespace tonmiro::app
