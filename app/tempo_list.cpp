#include "app/tempo_list.h"

#include <QAbstractItemView>
#include <QKeyEvent>

namespace tonmiro::app {

namespace {

// A key that types a character: a letter, a digit, Space, punctuation, a keypad digit.
bool typesCharacter(const QKeyEvent& event) {
    const QString text = event.text();
    return !text.isEmpty() && text.at(0).isPrint();
}

} // namespace

TempoList::TempoList(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // The pop-up's list searches by typed characters too.
    view()->installEventFilter(this);
}

void TempoList::keyPressEvent(QKeyEvent* event) {
    if (typesCharacter(*event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

bool TempoList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::KeyPress &&
        typesCharacter(*static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

} // namespace tonmiro::app
