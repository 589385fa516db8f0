"""The harness's X client: libX11, libXtst and libXdamage through ctypes, for what must be timed
to the millisecond or read straight from the server. A key event whose moment is known exactly
(XSync returns once the server has processed it); the moment a window is mapped, unmapped or
destroyed, or a part of it repainted (as the events come in, without polling); a window's title;
and the pixels of the screen or of one window."""

import ctypes
import ctypes.util
import select
import time

import numpy as np

from .pictures import pixels_to_rgb


class _XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class _XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong), ("area", _XRectangle), ("geometry", _XRectangle)]


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("damage", _XDamageNotifyEvent),
                ("pad", ctypes.c_long * 24)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_errors = _X_ERROR_HANDLER(lambda display, event: 0)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF
_DESTROY_NOTIFY = 17
_UNMAP_NOTIFY = 18
_MAP_NOTIFY = 19
_STRUCTURE_NOTIFY_MASK = 1 << 17
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_ANY_PROPERTY_TYPE = 0
_DAMAGE_REPORT_RAW_RECTANGLES = 0


def _bind(library, name, argtypes, restype=ctypes.c_int):
    function = getattr(library, name)
    function.argtypes = argtypes
    function.restype = restype


class XClient:
    """One connection to an X server. Errors about windows that are gone are ignored: a window
    may be destroyed between an event about it and a question about it."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.xdamage = None
        p, ulong, uint, c_int = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_int
        for name, argtypes, restype in (
                ("XOpenDisplay", [ctypes.c_char_p], p),
                ("XCloseDisplay", [p], c_int),
                ("XSync", [p, c_int], c_int),
                ("XFlush", [p], c_int),
                ("XPending", [p], c_int),
                ("XConnectionNumber", [p], c_int),
                ("XNextEvent", [p, ctypes.POINTER(_XEvent)], c_int),
                ("XSelectInput", [p, ulong, ctypes.c_long], c_int),
                ("XKeysymToKeycode", [p, ulong], ctypes.c_ubyte),
                ("XStringToKeysym", [ctypes.c_char_p], ulong),
                ("XAutoRepeatOn", [p], c_int),
                ("XAutoRepeatOff", [p], c_int),
                ("XDefaultRootWindow", [p], ulong),
                ("XDisplayWidth", [p, c_int], c_int),
                ("XDisplayHeight", [p, c_int], c_int),
                ("XGetImage", [p, ulong, c_int, c_int, uint, uint, ulong, c_int],
                 ctypes.POINTER(_XImage)),
                ("XInternAtom", [p, ctypes.c_char_p, c_int], ulong),
                ("XGetWindowProperty", [p, ulong, ulong, ctypes.c_long, ctypes.c_long, c_int, ulong,
                                        ctypes.POINTER(ulong), ctypes.POINTER(c_int),
                                        ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                                        ctypes.POINTER(p)], c_int),
                ("XFree", [p], c_int)):
            _bind(self.x11, name, argtypes, restype)
        _bind(self.xtst, "XTestFakeKeyEvent", [p, uint, c_int, ulong])
        self.x11.XSetErrorHandler(_ignore_x_errors)  # a window may be gone when we ask about it
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open X display {display}")
        self.fd = self.x11.XConnectionNumber(self.dpy)
        self.damage_notify = None

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def root(self):
        return self.x11.XDefaultRootWindow(self.dpy)

    # --- keys ------------------------------------------------------------------------------

    def keycode(self, keysym_name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(keysym_name.encode()))
        if not code:
            raise ValueError(f"no keycode for keysym {keysym_name}")
        return code

    def key_event(self, keycode, down):
        """Sends one key event and returns the monotonic time at which the server had it. The
        time just before the event was sent is kept in sent_at: the server had the event between
        the two, so a wide span (a stall of the machine) makes the moment uncertain."""
        self.sent_at = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.dpy, keycode, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    def set_autorepeat(self, on):
        """Turns the X server's key auto-repeat on or off for every client. A key held past the
        repeat delay (660 ms) makes the server send a release and a press again and again, which
        a client takes for a repeat only when it finds the two together."""
        (self.x11.XAutoRepeatOn if on else self.x11.XAutoRepeatOff)(self.dpy)
        self.x11.XSync(self.dpy, 0)

    def key_events(self, keycodes, down):
        """Sends several key events in one request batch: the X server handles them back to
        back and hands them to the program in one piece, so a program that samples its
        keyboard sees them all go down (or up) in the same sample."""
        for keycode in keycodes:
            self.xtst.XTestFakeKeyEvent(self.dpy, keycode, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.monotonic()

    # --- pixels ----------------------------------------------------------------------------

    def grab_screen(self, box=None, window=None):
        """What the screen shows now, as an RGB array [y, x, channel]: the root window's pixels,
        every window on it included, or those of box (left, top, width, height) alone; with
        window, those of box in that window's coordinates. (xwd -root puts the picture together
        window by window, and under a window manager it draws some of them, such as dialogs,
        black.)"""
        pixels, masks = self.grab_pixels(box, window)
        return pixels_to_rgb(pixels, *masks)

    def grab_pixels(self, box=None, window=None):
        """The pixels grab_screen reads, as the server's 32-bit values [y, x], and the red, green
        and blue masks that pick the channels out of them: for a caller that needs no RGB array
        and polls often."""
        left, top, width, height = box or (0, 0, self.x11.XDisplayWidth(self.dpy, 0),
                                           self.x11.XDisplayHeight(self.dpy, 0))
        image = self.x11.XGetImage(self.dpy, window or self.root(), left, top, width, height,
                                   _ALL_PLANES, _Z_PIXMAP)
        if not image:
            raise RuntimeError("the screen could not be read")
        im = image.contents
        try:
            if im.bits_per_pixel != 32:
                raise ValueError(f"unsupported screen depth: {im.bits_per_pixel} bits per pixel")
            raw = ctypes.string_at(im.data, im.height * im.bytes_per_line)
            pixels = np.frombuffer(raw, dtype="<u4" if im.byte_order == 0 else ">u4")
            pixels = pixels.reshape(im.height, im.bytes_per_line // 4)[:, : im.width]
            return pixels, (im.red_mask, im.green_mask, im.blue_mask)
        finally:
            self.x11.XFree(im.data)
            self.x11.XFree(image)

    # --- windows ---------------------------------------------------------------------------

    def window_title(self, window):
        """A window's title as bytes (_NET_WM_NAME, else WM_NAME); empty when it has none."""
        for name in (b"_NET_WM_NAME", b"WM_NAME"):
            atom = self.x11.XInternAtom(self.dpy, name, 0)
            actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
            count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            status = self.x11.XGetWindowProperty(
                self.dpy, window, atom, 0, 256, 0, _ANY_PROPERTY_TYPE, ctypes.byref(actual_type),
                ctypes.byref(actual_format), ctypes.byref(count), ctypes.byref(after),
                ctypes.byref(data))
            if status == 0 and data.value:
                text = ctypes.string_at(data.value, count.value) if actual_format.value == 8 else b""
                self.x11.XFree(data)
                if text:
                    return text
        return b""

    def watch_structure(self, window):
        """Asks for the events of a window's own mapping and destruction (wait_unmapped)."""
        self.x11.XSelectInput(self.dpy, window, _STRUCTURE_NOTIFY_MASK)
        self.x11.XSync(self.dpy, 0)

    def watch_top_level(self):
        """Asks for the events of the root window's children: top-level windows being mapped
        (wait_mapped)."""
        self.x11.XSelectInput(self.dpy, self.root(), _SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XFlush(self.dpy)

    def watch_damage(self, window):
        """Asks for an event at every repaint of a window (wait_repaint), through the DAMAGE
        extension."""
        if self.xdamage is None:
            self.xdamage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
            int_p = ctypes.POINTER(ctypes.c_int)
            _bind(self.xdamage, "XDamageQueryExtension", [ctypes.c_void_p, int_p, int_p])
            _bind(self.xdamage, "XDamageCreate", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int],
                  ctypes.c_ulong)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.xdamage.XDamageQueryExtension(self.dpy, ctypes.byref(event_base),
                                                  ctypes.byref(error_base)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.damage_notify = event_base.value
        self.xdamage.XDamageCreate(self.dpy, window, _DAMAGE_REPORT_RAW_RECTANGLES)
        self.x11.XSync(self.dpy, 0)

    def drain(self):
        """Drops the events that have come in so far."""
        event = _XEvent()
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, ctypes.byref(event))

    def wait_event(self, accept, timeout):
        """Reads events as they come until accept(event) returns a true value; returns (the
        monotonic time the event was read, that value), or None after timeout seconds."""
        deadline = time.monotonic() + timeout
        event = _XEvent()
        while True:
            while self.x11.XPending(self.dpy):
                self.x11.XNextEvent(self.dpy, ctypes.byref(event))
                seen = time.monotonic()
                value = accept(event)
                if value:
                    return seen, value
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            select.select([self.fd], [], [], remaining)

    def wait_unmapped(self, timeout):
        """Waits for an UnmapNotify or DestroyNotify of a watched window; returns
        (monotonic time it was read, event type) or None on timeout."""
        unmapped = (_UNMAP_NOTIFY, _DESTROY_NOTIFY)
        return self.wait_event(lambda e: e.type if e.type in unmapped else 0, timeout)

    def wait_mapped(self, title, timeout):
        """The monotonic time at which a top-level window titled title (bytes) was mapped, or
        None after timeout seconds (watch_top_level first)."""
        def accept(e):
            return (e.type == _MAP_NOTIFY and not e.xmap.override_redirect
                    and self.window_title(e.xmap.window) == title)
        seen = self.wait_event(accept, timeout)
        return seen and seen[0]

    def wait_repaint(self, rect, min_width, timeout):
        """The monotonic time at which a repaint of the window watched with watch_damage,
        reaching into rect (left, top, width, height) and at least min_width wide, was seen, or
        None after timeout seconds."""
        left, top, width, height = rect

        def accept(e):
            if e.type != self.damage_notify:
                return False
            a = e.damage.area
            return (a.width >= min_width and a.x < left + width and a.x + a.width > left
                    and a.y < top + height and a.y + a.height > top)
        seen = self.wait_event(accept, timeout)
        return seen and seen[0]
