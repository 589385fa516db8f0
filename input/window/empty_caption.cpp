#include "input/window/empty_caption.h"

#include <QGuiApplication>
#include <QWidget>

#if defined(TONMIRO_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace tonmiro::input {

#if defined(TONMIRO_HAVE_XCB)

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply); // xcb allocates its replies with malloc
    return atom;
}

} // namespace

void clearNativeCaption(QWidget& window) {
    const auto windowId = xcb_window_t(window.winId());
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return; // not on an X server (offscreen, Wayland): Qt's own caption stays
    }
    // One NUL byte: the empty string. A property without any byte reads as a window without a
    // name, which a window manager may show as such ("Unnamed Window").
    const char empty[1] = {'\0'};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, windowId, internAtom(connection, "_NET_WM_NAME"),
                        internAtom(connection, "UTF8_STRING"), 8, 1, empty);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, windowId, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1,
                        empty);
    xcb_flush(connection);
}

#elif defined(Q_OS_WIN)

void clearNativeCaption(QWidget& window) {
    SetWindowTextW(reinterpret_cast<HWND>(window.winId()), L"");
}

#else

void clearNativeCaption(QWidget& window) {
    window.winId(); // Qt's own caption stays
}

#endif

} // namespace tonmiro::input
