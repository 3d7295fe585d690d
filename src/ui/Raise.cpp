#include "ui/Raise.h"

#include "ui/XcbAtom.h"

#include <QApplication>
#include <QRegularExpression>
#include <QWidget>

#include <cstdlib>

namespace {

// The X server time of the user's launch that a startup id carries after
// "_TIME"; the server's own "now" without one.
xcb_timestamp_t LaunchTime(const QString &startupId)
{
    static const QRegularExpression time(QStringLiteral("_TIME([0-9]+)$"));
    const QRegularExpressionMatch match = time.match(startupId);
    return match.hasMatch() ? xcb_timestamp_t(match.captured(1).toULong()) : xcb_timestamp_t(XCB_CURRENT_TIME);
}

bool WindowManagerRuns(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t check = XcbAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
    return runs;
}

// Qt asks for the focus with the time of the last event it saw, which the
// X server ignores once another program has taken the focus since: the
// request is made again with the time of the launch that asked.
void ActivateOnX11(QWidget &window, const QString &startupId)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window.winId());
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    const xcb_timestamp_t time = LaunchTime(startupId);
    if (WindowManagerRuns(connection, root)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = XcbAtom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1; // from an application
        event.data.data32[1] = time;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
    } else {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, id, time);
    }
    xcb_flush(connection);
}

} // namespace

void RaiseWindow(QWidget &window, const QString &activationToken)
{
    const QString platform = QGuiApplication::platformName();
    // Qt's Wayland shell takes the token from the environment at the next
    // activation request, and clears it there.
    if (!activationToken.isEmpty() && platform.startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    QWidget *modal = QApplication::activeModalWidget();
    QWidget &target = modal ? *modal : window;
    target.raise();
    target.activateWindow();
    if (platform == QLatin1String("xcb"))
        ActivateOnX11(target, activationToken);
}
