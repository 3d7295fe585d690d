#pragma once

// libpulse, loaded only once a PulseAudio device is to be played on: a
// process that plays into the file sink maps none of it and of the
// libraries it brings in (SDL2, once its device is opened, may bring it
// itself). The package depends on libpulse0 by hand, as nothing links it.

#include <pulse/pulseaudio.h>

namespace speaker {

// The libpulse calls the native backend makes.
struct TPulseApi {
    decltype(&::pa_threaded_mainloop_new) ThreadedMainloopNew;
    decltype(&::pa_threaded_mainloop_free) ThreadedMainloopFree;
    decltype(&::pa_threaded_mainloop_start) ThreadedMainloopStart;
    decltype(&::pa_threaded_mainloop_stop) ThreadedMainloopStop;
    decltype(&::pa_threaded_mainloop_lock) ThreadedMainloopLock;
    decltype(&::pa_threaded_mainloop_unlock) ThreadedMainloopUnlock;
    decltype(&::pa_threaded_mainloop_get_api) ThreadedMainloopGetApi;
    decltype(&::pa_proplist_new) ProplistNew;
    decltype(&::pa_proplist_free) ProplistFree;
    decltype(&::pa_proplist_sets) ProplistSets;
    decltype(&::pa_context_new_with_proplist) ContextNewWithProplist;
    decltype(&::pa_context_unref) ContextUnref;
    decltype(&::pa_context_connect) ContextConnect;
    decltype(&::pa_context_disconnect) ContextDisconnect;
    decltype(&::pa_context_get_state) ContextGetState;
    decltype(&::pa_context_set_state_callback) ContextSetStateCallback;
    decltype(&::pa_context_get_server_info) ContextGetServerInfo;
    decltype(&::pa_stream_new_with_proplist) StreamNewWithProplist;
    decltype(&::pa_stream_unref) StreamUnref;
    decltype(&::pa_stream_connect_playback) StreamConnectPlayback;
    decltype(&::pa_stream_disconnect) StreamDisconnect;
    decltype(&::pa_stream_get_state) StreamGetState;
    decltype(&::pa_stream_set_state_callback) StreamSetStateCallback;
    decltype(&::pa_stream_set_write_callback) StreamSetWriteCallback;
    decltype(&::pa_stream_set_underflow_callback) StreamSetUnderflowCallback;
    decltype(&::pa_stream_writable_size) StreamWritableSize;
    decltype(&::pa_stream_write) StreamWrite;
    decltype(&::pa_stream_cork) StreamCork;
    decltype(&::pa_stream_flush) StreamFlush;
    decltype(&::pa_stream_drain) StreamDrain;
    decltype(&::pa_stream_update_timing_info) StreamUpdateTimingInfo;
    decltype(&::pa_stream_get_timing_info) StreamGetTimingInfo;
    decltype(&::pa_stream_get_time) StreamGetTime;
    decltype(&::pa_stream_get_underflow_index) StreamGetUnderflowIndex;
    decltype(&::pa_operation_cancel) OperationCancel;
    decltype(&::pa_operation_unref) OperationUnref;
    decltype(&::pa_usec_to_bytes) UsecToBytes;
};

// The library file asked for: the soname of libpulse's runtime package.
constexpr const char *kPulseLibrary = "libpulse.so.0";

// Loads libpulse and looks up its calls, the first time; null when the
// library or one of the calls is missing, then and at every later call.
// Any thread. The library stays loaded until the process ends: it keeps a
// record of each thread that called it (the workers of the host among
// them), freed by code of its own when that thread ends, which may be
// after our unload.
const TPulseApi *LoadPulse();

} // namespace speaker
