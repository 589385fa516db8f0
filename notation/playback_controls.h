#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>

namespace tonmiro::notation {

// The play toggle's caption while it is up (UTF-8): the window shows it when the user releases the
// toggle, playback writes it back when it reaches the end of the score.
inline constexpr char kPlayCaption[] = "播放";

// Everything PlaybackLoop reads and writes, and the clock it keeps time by. In the program an
// adapter carries each control call over to the UI thread and blocks until it is served; once a
// stop has been requested every call returns at once (with a neutral value) without touching any
// control. In tests a fake records the calls and its clock moves only when the loop waits.
// All calls are made from the playback thread only.
class PlaybackControls {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~PlaybackControls() = default;

    // The play toggle (选择框播放).
    virtual bool toggleChecked() = 0;
    virtual void setToggleChecked(bool checked) = 0;
    virtual void setToggleCaption(const QString& caption) = 0;

    // The score edit box (编辑框1), in bytes of the GBK text, with the stored start/length model.
    virtual QByteArray selectedText() = 0;
    virtual qsizetype selectionStart() = 0;
    virtual void setSelectionStart(qsizetype start) = 0;
    virtual void setSelectionLength(qsizetype length) = 0;
    virtual qsizetype textLength() = 0;

    // The speed slider (滑块条速度): its stored position, the length of a TimeUnit in ms.
    virtual int speedPosition() = 0;
    virtual void setSpeedPosition(int position) = 0;

    // The steady clock's time now.
    virtual Clock::time_point now() = 0;

    // Starts sample 1..26 as asked for at the given time and returns at once. The sound output
    // places its onset at that time plus a fixed latency, so onsets keep the spacing of these
    // times even when the calls come a little late (or as soon as it can, if that moment has
    // already been played).
    virtual void playSample(int sample, Clock::time_point at) = 0;

    // The sound output's fixed latency: the most a start may be asked for after its time.
    virtual Clock::duration startLatency() = 0;

    // How long before its time a start is asked for. The output renders ahead of the clock and
    // takes starts in only between its buffers, so a start asked for at its very time may come
    // too late for its frame and sound at the next buffer instead; asked for this far ahead, it
    // is placed exactly even when the step's own control requests are slow.
    virtual Clock::duration startLead() = 0;

    // Waits until the deadline (returns at once when it has passed); returns early when a stop
    // is requested.
    virtual void waitUntil(Clock::time_point deadline) = 0;

    // Called on a turn that found the toggle up, before the next turn. The program blocks here
    // until the toggle may have changed (or a stop), so an idle loop costs nothing; a fake returns.
    virtual void idle() = 0;
};

} // namespace tonmiro::notation
