#pragma once

#include <QString>

class QWidget;

// Brings the window forward with the keyboard focus, or the modal box that
// blocks it. On Wayland a compositor hands the focus over only with an
// activation token: the one the desktop gave the start that asked, if any.
void RaiseWindow(QWidget &window, const QString &activationToken);
