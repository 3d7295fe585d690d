#pragma once

// Qt's Wayland text input dereferences the compositor's seat as soon as a
// line edit shows its cursor, and a compositor without input devices (a
// headless one) offers no seat: the file dialog's name field would crash
// the program. Where Qt is to run on such a compositor and nobody chose an
// input method, this chooses none, before the application object is made.
// A compositor that cannot be reached, or that has a seat, changes nothing.
void ChooseNoInputMethodWithoutSeat();
