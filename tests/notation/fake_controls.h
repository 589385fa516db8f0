#pragma once

#include "notation/gbk_codec.h"
#include "notation/playback_controls.h"
#include "notation/playback_loop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

namespace tonmiro::notation::tests {

// The GBK bytes of a text, as the edit box holds it.
inline QByteArray gbkOf(QStringView text) {
    return gbk::encode(text);
}

// The controls as the program's edit box, slider and toggle behave, over a byte string, with a
// clock that only moves when the loop waits (and, if asked, by a fixed cost per control request).
// Every call is logged; plays, waits, tempo writes and the end are also logged as events with the
// clock in ms and the live selection; a wait is logged with the time left until its deadline.
class FakeControls : public PlaybackControls {
public:
    QByteArray text;
    bool checked = false;
    QString caption = QStringLiteral("停止");
    int speed = 88; // stored slider position
    qint64 nowUs = 0;
    qint64 requestCostUs = 0; // time each control request takes
    qint64 latencyUs = 10667; // the sound output's fixed latency
    qint64 leadUs = 0;        // how far ahead of its time a start is asked for

    // Each start as asked for: its time, and the clock when it was asked for (µs).
    struct Start {
        int sample;
        qint64 atUs;
        qint64 askedUs;
    };
    std::vector<Start> starts;

    QStringList calls;
    QStringList events;

    // Run inside wait(), after the clock has moved: the user acting during a wait.
    std::function<void(FakeControls&)> onWait;
    std::function<void(FakeControls&)> onIdle;
    std::stop_source* stop = nullptr;

    qsizetype storedStart() const { return m_storedStart; }
    qsizetype storedLength() const { return m_storedLength; }
    qsizetype liveStart() const { return m_liveStart; }
    qsizetype liveLength() const { return m_liveLength; }

    // A click in the text: the caret moves, the stored values stay.
    void click(qsizetype position) {
        m_liveStart = std::clamp<qsizetype>(position, 0, text.size());
        m_liveLength = 0;
    }

    // Note entry: replaces the live selection, the caret ends after the inserted bytes.
    void replaceSelection(const QByteArray& bytes) {
        text.replace(m_liveStart, m_liveLength, bytes);
        m_liveStart += bytes.size();
        m_liveLength = 0;
    }

    bool toggleChecked() override {
        log(QStringLiteral("toggle?"));
        return checked;
    }
    void setToggleChecked(bool value) override {
        log(QStringLiteral("setToggle %1").arg(value));
        if (!value) {
            event(QStringLiteral("up"));
        }
        checked = value;
    }
    void setToggleCaption(const QString& value) override {
        log(QStringLiteral("setCaption ") + value);
        caption = value;
    }
    QByteArray selectedText() override {
        log(QStringLiteral("text?"));
        return text.mid(m_liveStart, m_liveLength);
    }
    qsizetype selectionStart() override {
        log(QStringLiteral("start?"));
        return m_liveStart;
    }
    void setSelectionStart(qsizetype start) override {
        log(QStringLiteral("setStart %1").arg(start));
        if (start < 0) {
            event(QStringLiteral("negative start"));
        }
        m_storedStart = std::max<qsizetype>(start, 0);
        reselect();
    }
    void setSelectionLength(qsizetype length) override {
        log(QStringLiteral("setLength %1").arg(length));
        m_storedLength = std::max<qsizetype>(length, 0);
        reselect();
    }
    qsizetype textLength() override {
        log(QStringLiteral("length?"));
        return text.size();
    }
    int speedPosition() override {
        log(QStringLiteral("speed?"));
        return speed;
    }
    void setSpeedPosition(int position) override {
        log(QStringLiteral("setSpeed %1").arg(position));
        event(QStringLiteral("speed %1").arg(position));
        speed = std::clamp(position, 0, 32767); // the slider holds any written value in 0..32767
    }
    Clock::time_point now() override { return Clock::time_point(std::chrono::microseconds(nowUs)); }
    void playSample(int sample, Clock::time_point at) override {
        log(QStringLiteral("play %1").arg(sample), false);
        event(QStringLiteral("S%1").arg(sample, 2, 10, QChar(u'0')));
        starts.push_back({sample, usOf(at), nowUs});
    }
    Clock::duration startLatency() override { return std::chrono::microseconds(latencyUs); }
    Clock::duration startLead() override { return std::chrono::microseconds(leadUs); }
    void waitUntil(Clock::time_point deadline) override {
        const qint64 left = std::max<qint64>(usOf(deadline) - nowUs, 0);
        log(QStringLiteral("wait %1").arg(left), false);
        event(QStringLiteral("wait %1").arg(left));
        nowUs += left;
        if (onWait) {
            onWait(*this);
        }
    }
    void idle() override {
        log(QStringLiteral("idle"), false);
        if (onIdle) {
            onIdle(*this);
        }
    }

private:
    void reselect() {
        const qsizetype size = text.size();
        m_liveStart = std::min(m_storedStart, size);
        m_liveLength = std::min(m_storedStart + m_storedLength, size) - m_liveStart;
    }
    static qint64 usOf(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    }
    // A control request costs requestCostUs; starting a sample, waiting and idling cost nothing.
    void log(const QString& call, bool request = true) {
        calls.append(call);
        if (request) {
            nowUs += requestCostUs;
        }
        // A run() that never ends would hang the test; stop it and leave a trace instead.
        if (stop && calls.size() > 100000) {
            events.append(QStringLiteral("runaway"));
            stop->request_stop();
        }
    }
    void event(const QString& what) {
        events.append(
            QStringLiteral("%1 @%2+%3 t%4").arg(what).arg(m_liveStart).arg(m_liveLength).arg(nowUs / 1000));
    }

    qsizetype m_storedStart = 0;
    qsizetype m_storedLength = 0;
    qsizetype m_liveStart = 0;
    qsizetype m_liveLength = 0;
};

// Presses the toggle and turns the loop until it releases the toggle; false if it never does
// within the turns a score of this length can take.
inline bool playToEnd(FakeControls& controls, PlaybackLoop& loop) {
    controls.checked = true;
    const qsizetype maxTurns = controls.text.size() / 2 + 2;
    for (qsizetype turn = 0; turn < maxTurns; ++turn) {
        loop.turn();
        if (!controls.checked) {
            return true;
        }
    }
    return false;
}

} // namespace tonmiro::notation::tests
