#!/usr/bin/env python3
"""The two X requests the window test needs and Xvfb's tools lack, made through libX11.

  x11_control.py close WINDOW      ask the window to close as a window manager would
                                   (Alt+F4, a close button): a WM_DELETE_WINDOW message
  x11_control.py root-colour RRGGBB  paint the root window one colour

Both act on $DISPLAY."""
import ctypes
import ctypes.util
import sys

CLIENT_MESSAGE = 33
CURRENT_TIME = 0


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]


def load_x11():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def close_window(x11, display, window):
    event = Event()
    event.message.type = CLIENT_MESSAGE
    event.message.window = window
    event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.message.data[1] = CURRENT_TIME
    return x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)) != 0


def paint_root(x11, display, rgb):
    # A 24-bit TrueColor screen takes the colour as its pixel value.
    root = x11.XDefaultRootWindow(display)
    x11.XSetWindowBackground(display, root, rgb)
    x11.XClearWindow(display, root)
    return True


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("close", "root-colour"):
        sys.exit(__doc__)
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x11_control.py: cannot open the display")
    if sys.argv[1] == "close":
        done = close_window(x11, display, int(sys.argv[2], 0))
    else:
        done = paint_root(x11, display, int(sys.argv[2], 16))
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    sys.exit(0 if done else 1)


if __name__ == "__main__":
    main()
