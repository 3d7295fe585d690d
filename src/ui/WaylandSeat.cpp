#include "ui/WaylandSeat.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace {

void CountSeat(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0)
        ++*static_cast<int *>(data);
}

void IgnoreRemoval(void *, wl_registry *, uint32_t) {}

const wl_registry_listener SeatCounter = {CountSeat, IgnoreRemoval};

// Whether Qt will use Wayland: asked for, or left to Qt with a compositor
// named in the environment.
bool QtOnWayland()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return std::strncmp(platform, "wayland", 7) == 0;
    const char *display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

// The seats the compositor announces in one round trip; -1 when it cannot
// be reached.
int SeatCount()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return -1;
    int seats = 0;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &SeatCounter, &seats);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered ? seats : -1;
}

} // namespace

void ChooseNoInputMethodWithoutSeat()
{
    const char *chosen = std::getenv("QT_IM_MODULE");
    if ((chosen && *chosen) || !QtOnWayland())
        return;
    if (SeatCount() == 0)
        setenv("QT_IM_MODULE", "none", 1);
}
