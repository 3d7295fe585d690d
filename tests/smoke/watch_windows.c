/* Prints each top-level window of the X server as it is mapped, with its
 * title, one line each: "map <id> <title>". A window too short-lived for a
 * poll is seen all the same. Each change of the root window's property
 * WATCH_MARK prints "mark <its value>": since the server delivers events in
 * order, every window mapped before the mark was set has been printed by
 * then. Runs until killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdio.h>
#include <string.h>

static Atom utf8, netName, mark;

/* The title into text (bounded, terminated): _NET_WM_NAME, else WM_NAME. */
static void title_of(Display *display, Window window, char *text, size_t size)
{
    const Atom names[2] = {netName, XA_WM_NAME};
    const Atom types[2] = {utf8, XA_STRING};
    text[0] = '\0';
    for (int i = 0; i < 2; ++i) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = NULL;
        if (XGetWindowProperty(display, window, names[i], 0, 256, False, types[i], &type, &format, &count, &after,
                               &data) == Success && data && format == 8 && count > 0) {
            snprintf(text, size, "%.*s", (int)count, (const char *)data);
            XFree(data);
            return;
        }
        if (data)
            XFree(data);
    }
}

static void print_map(Display *display, Window window)
{
    char title[512];
    title_of(display, window, title, sizeof title);
    printf("map 0x%lx %s\n", (unsigned long)window, title);
    fflush(stdout);
}

/* A new top-level window: its own map events from now on; mapped already,
 * it is printed at once. */
static void follow(Display *display, Window window)
{
    XSelectInput(display, window, StructureNotifyMask);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped)
        print_map(display, window);
}

static int ignore_errors(Display *display, XErrorEvent *error)
{
    (void)display;
    (void)error;
    return 0; /* a window gone before it was asked about */
}

int main(void)
{
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "watch_windows: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    netName = XInternAtom(display, "_NET_WM_NAME", False);
    mark = XInternAtom(display, "WATCH_MARK", False);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask | PropertyChangeMask);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            follow(display, event.xcreatewindow.window);
        } else if (event.type == MapNotify && event.xmap.event == event.xmap.window) {
            print_map(display, event.xmap.window);
        } else if (event.type == PropertyNotify && event.xproperty.window == root && event.xproperty.atom == mark) {
            char value[256];
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char *data = NULL;
            value[0] = '\0';
            if (XGetWindowProperty(display, root, mark, 0, 64, False, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success && data && format == 8)
                snprintf(value, sizeof value, "%.*s", (int)count, (const char *)data);
            if (data)
                XFree(data);
            printf("mark %s\n", value);
            fflush(stdout);
        }
    }
}
