#pragma once

#include <QComboBox>

namespace tonmiro::app {

// The tempo list 组合框速度: a drop-down list whose items are chosen with the mouse or with the
// arrow, page, Home and End keys. Typed characters do nothing, on the list and in its open
// pop-up: after a choice the list keeps the keyboard focus while the computer keyboard goes on
// playing notes, and a search by first letter (or Space opening the pop-up) would change the
// tempo as the user plays. UI thread only.
class TempoList : public QComboBox {
    Q_OBJECT
public:
    explicit TempoList(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tonmiro::app
