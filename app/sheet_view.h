#pragma once

#include "engrave/sheet.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <memory>

namespace tonmiro::app {

// The engraved pages, one below the other on a grey ground, fitted to the view's width and
// scrolled vertically. It shows a sheet and a highlighted note and reports clicks on notes;
// what the sheet is and what a click does is its owner's (SheetWiring).
//
// Keys: the view stands in for the score edit box while it hides it (the two are on different
// pages of one tab control): every key it is given goes on to the key target, so the score is
// edited and played on as before. UI thread only.
class SheetView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SheetView(QWidget* parent = nullptr);

    void setSheet(std::shared_ptr<const engrave::Sheet> sheet);
    const engrave::Sheet& sheet() const { return *m_sheet; }

    // The note drawn highlighted (-1 for none); scroll brings it into view when it is not.
    void setHighlight(std::int32_t event, bool scroll);
    std::int32_t highlight() const { return m_highlight; }
    // Scrolls so that the event's first digits are in view, when they are not.
    void keepInView(std::int32_t event);

    // Where the keys given to the view go.
    void setKeyTarget(QWidget* target) { m_keyTarget = target; }

    // Page geometry on the viewport, for clicks and tests: a page's rectangle in viewport pixels,
    // and a rectangle in page units of a page in viewport pixels.
    QRectF pageRect(int page) const;
    QRectF viewportRect(int page, const QRectF& pageUnits) const;

signals:
    // A note or rest was clicked: its event in the sheet.
    void eventClicked(std::int32_t event);
    // The view was shown or hidden (its tab page chosen or left).
    void shownChanged(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    double scale() const;
    double pageStride() const;
    void updateScrollBar();

    std::shared_ptr<const engrave::Sheet> m_sheet;
    std::int32_t m_highlight = -1;
    QPointer<QWidget> m_keyTarget;
};

} // namespace tonmiro::app
