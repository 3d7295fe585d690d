#pragma once

#include <functional>

class QWidget;

// The ways a desktop asks the program to end, all turned into one call on
// the window's thread:
// - SIGTERM (a logout), SIGINT and SIGHUP;
// - the window manager's close of the window while a modal box blocks it,
//   which Qt itself drops (X11 only: Wayland's close reaches Qt alone).
// Call once, on the window's thread, after the window exists.
void RouteCloseRequests(QWidget &window, std::function<void()> request);

// Window's thread: closes every modal box that is open, innermost first, so
// that the waits beneath them return.
void CloseModalBoxes();
