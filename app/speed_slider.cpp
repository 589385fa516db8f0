/*
 * Keeps the written position apart from the thumb. User moves copy the value and emit moved, while
 * setPosition's flag mutes that handler as it sets the thumb.
 */
#include "app/speed_slider.h"

#include "notation/tempo.h"

namespace tonmiro::app {

SpeedSlider::SpeedSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    connect(this, &QSlider::valueChanged, this, [this](int value) {
        if (m_writing) {
            return;
        }
        m_position = value;
        emit moved(value);
    });
}

void SpeedSlider::setPosition(int v) {
    m_position = notation::storedUnit(v);
    m_writing = true;
    setValue(m_position); // QSlider holds the thumb within its range
    m_writing = false;
}

} // namespace tonmiro::app
