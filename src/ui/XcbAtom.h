#pragma once

#include <xcb/xcb.h>

// The X server's atom of that name, made if it is new; XCB_ATOM_NONE when
// the server does not answer.
xcb_atom_t XcbAtom(xcb_connection_t *connection, const char *name);
