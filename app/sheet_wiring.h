#pragma once

#include "engrave/sheet.h"
#include "notation/score_reading.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QWidget;

namespace tonmiro::app {

class ScoreDocument;
class ScoreEdit;
class SheetView;
class SpeedSlider;

// The live sheet: engraves the score of the edit box (its reading, the file's name as the title,
// the speed slider's unit as the starting tempo) whenever it changes while the sheet is shown,
// and once when it is shown after changes; highlights the note under the edit box's selection
// (the note playback is playing) and keeps it in view, or without a selection keeps the note
// before the caret (the one just written) in view; a click on a note selects its tokens in
// the edit box, so the next note entered replaces it. UI thread only.
class SheetWiring : public QObject {
    Q_OBJECT
public:
    // window: whose caption changes with the file's name.
    SheetWiring(SheetView& view, ScoreEdit& edit, const SpeedSlider& slider, const ScoreDocument& document,
                QWidget& window);

    // The sheet of the score as it stands (engraved now if it changed since).
    std::shared_ptr<const engrave::Sheet> currentSheet();

    // The sheet's header as it stands: title and starting unit.
    engrave::SheetHeader header() const;

private:
    void bytesReplaced(qsizetype at, qsizetype removed, const QByteArray& added);
    void scoreChanged();
    void refresh();
    void selectionMoved();
    void eventClicked(std::int32_t event);

    SheetView& m_view;
    ScoreEdit& m_edit;
    const SpeedSlider& m_slider;
    const ScoreDocument& m_document;
    // While the sheet is shown, the score's bytes and reading follow each edit (the reading is
    // read again only around it); otherwise they are taken whole when it is shown again.
    QByteArray m_text;
    notation::ScoreReading m_reading;
    bool m_inStep = false;
    bool m_edited = false; // bytesReplaced came since the last scoreChanged
    std::shared_ptr<const engrave::Sheet> m_sheet;
    bool m_stale = true;
    QTimer m_refreshTimer; // one engraving per pass of the event loop, however many edits came
};

} // namespace tonmiro::app
