#pragma once

#include <QString>

class QWidget;

// Brings the window forward with the keyboard focus, or the modal box that
// blocks it. The token is what the desktop gave the start that asked: on
// Wayland the compositor hands the focus over only with an activation
// token; on X11 a startup id carries the time of the user's launch.
void RaiseWindow(QWidget &window, const QString &activationToken);
