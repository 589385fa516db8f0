#pragma once

class QWidget;

namespace tonmiro::input {

// Gives a top-level window an empty caption in every property that a window manager reads: on
// X11 _NET_WM_NAME and WM_NAME (the icon's name falls back to them), on Windows the window
// text. Qt writes the application's name there for a window whose title is empty, so the native
// caption is emptied after Qt has set it. Creates the window's native window; call it again if
// the title is set later.
void clearNativeCaption(QWidget& window);

} // namespace tonmiro::input
