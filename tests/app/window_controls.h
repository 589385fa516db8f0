#pragma once

#include "app/score_edit.h"
#include "app/speed_slider.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

// The main window's controls, found by their object names.
namespace tonmiro::app::tests {

// The child of `window` of that name and type; a missing one ends the test program at once.
template <class T> T* control(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromUtf8(name));
    if (found == nullptr) {
        qFatal("no control %s", name);
    }
    return found;
}

inline ScoreEdit* scoreEdit(const QWidget& window) {
    return control<ScoreEdit>(window, "编辑框1");
}
inline QPushButton* playToggle(const QWidget& window) {
    return control<QPushButton>(window, "选择框播放");
}
inline SpeedSlider* speedSlider(const QWidget& window) {
    return control<SpeedSlider>(window, "滑块条速度");
}
inline QLabel* speedLabel(const QWidget& window) {
    return control<QLabel>(window, "标签速度");
}
inline QComboBox* tempoList(const QWidget& window) {
    return control<QComboBox>(window, "组合框速度");
}
inline QSlider* volumeSlider(const QWidget& window) {
    return control<QSlider>(window, "滑块条音量");
}
inline QPushButton* exportButton(const QWidget& window) {
    return control<QPushButton>(window, "按钮导出");
}
inline QGroupBox* keyboardGroup(const QWidget& window) {
    return control<QGroupBox>(window, "分组框1");
}

} // namespace tonmiro::app::tests
