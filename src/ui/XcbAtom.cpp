/*
 * Interns one atom by name, blocking for a full round trip to the server on each call.
 */
#include "ui/XcbAtom.h"

#include <cstdlib>
#include <cstring>

xcb_atom_t XcbAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // The caller owns xcb's reply; freeing null after a failure is harmless.
    std::free(reply);
    return atom;
}
