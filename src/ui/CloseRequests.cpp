/*
 * Turns termination signals, and a close of the window while a modal box blocks it, into one
 * callback on the window's thread. A signal handler may do very little, so it only writes a byte
 * to a pipe; a notifier reads the pipe in the event loop and makes the request. The close is
 * picked out of the raw X11 events before Qt handles them. The pipe and the signal handlers belong
 * to the whole process, while the notifier and the event filter last as long as the window.
 */
#include "ui/CloseRequests.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// Global because a signal handler is given no context; index 0 is the read end, 1 the write end.
int SignalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    // Only async-signal-safe calls such as write belong here. errno is restored because the
    // interrupted code may be about to read it. If the pipe is full the byte is dropped, but those
    // already waiting still wake the notifier.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = write(SignalPipe[1], &byte, 1);
    errno = saved;
}

void RouteSignals(QWidget &window, const std::function<void()> &request)
{
    // The pipe must exist before the handlers are installed. If it cannot be made, the signals
    // keep the action they had.
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [request] {
        char bytes[16];
        // Empties the pipe, so signals that arrived together make one request. O_NONBLOCK lets the
        // last read fail instead of blocking the window's thread.
        while (read(SignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        request();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
}

xcb_atom_t Atom(xcb_connection_t *connection, const char *name)
{
    // The 0 has the server create the atom if it does not exist yet. The reply is allocated by xcb
    // and must be freed here.
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The window manager's WM_DELETE_WINDOW for a window that a modal box
// blocks; every other event goes on to Qt.
class TBlockedCloseFilter : public QAbstractNativeEventFilter {
public:
    TBlockedCloseFilter(QWidget &window, xcb_connection_t *connection, std::function<void()> request)
        : Window(window), Protocols(Atom(connection, "WM_PROTOCOLS")),
          DeleteWindow(Atom(connection, "WM_DELETE_WINDOW")), Request(std::move(request))
    {
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        // With no modal box open, Qt handles the close itself, so the event is left alone.
        if (type != "xcb_generic_event_t" || QApplication::activeModalWidget() == nullptr)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks an event sent by another client, as a window manager's are: 161 & 0x7f
        // is 33, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        // WM_PROTOCOLS messages also carry other protocols, such as focus and ping, so the first
        // data word has to name the close.
        if (client->type != Protocols || client->format != 32 || client->data.data32[0] != DeleteWindow
            || client->window != xcb_window_t(Window.winId()))
            return false;
        Request();
        return true;
    }

private:
    QWidget &Window;
    const xcb_atom_t Protocols;
    const xcb_atom_t DeleteWindow;
    const std::function<void()> Request;
};

void RouteBlockedClose(QWidget &window, const std::function<void()> &request)
{
    // Null when Qt runs on another platform than X11; no filter is installed then.
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    auto *filter = new TBlockedCloseFilter(window, x11->connection(), request);
    qGuiApp->installNativeEventFilter(filter);
    // Qt does not own the filter, and the filter refers to the window, so it goes when the window
    // does. The application object must still exist at that point.
    QObject::connect(&window, &QObject::destroyed, [filter] {
        qGuiApp->removeNativeEventFilter(filter);
        delete filter;
    });
}

} // namespace

void RouteCloseRequests(QWidget &window, std::function<void()> request)
{
    RouteSignals(window, request);
    RouteBlockedClose(window, request);
}

// Ends each visible modal dialog as rejected, so a file chooser returns as if cancelled.
void CloseModalBoxes()
{
    // Each box closed ends its own event loop once control returns there;
    // the next one out is then the active modal widget.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isModal() && dialog->isVisible())
            dialog->done(QDialog::Rejected);
}
