/*
 * Binds libpulse at run time: Load opens the library and fills one process-wide table of function
 * pointers by symbol name, and LoadPulse hands out that table. Found alone tells whether the table
 * may be used. Both are written only inside the single call_once run, so callers read them
 * afterwards without a lock.
 */
#include "PulseLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace speaker {
namespace {

TPulseApi Api{};
bool Found = false;

void Load()
{
    // RTLD_NOW makes an unresolvable function fail here rather than at its first call during
    // playback; RTLD_LOCAL keeps the library's symbols out of later lookups by others.
    void *handle = dlopen(kPulseLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return;
    const auto find = [handle](auto &to, const char *name) {
        // decltype(to) is a reference type, so the reference is stripped to get the pointer type
        // to cast to.
        to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(dlsym(handle, name));
        return to != nullptr;
    };
    // The first missing name ends the chain and leaves the later entries null. The compiler cannot
    // check a string against its field, and a field without a line here stays null even when Found
    // is true.
    Found = find(Api.ThreadedMainloopNew, "pa_threaded_mainloop_new") &&
           find(Api.ThreadedMainloopFree, "pa_threaded_mainloop_free") &&
           find(Api.ThreadedMainloopStart, "pa_threaded_mainloop_start") &&
           find(Api.ThreadedMainloopStop, "pa_threaded_mainloop_stop") &&
           find(Api.ThreadedMainloopLock, "pa_threaded_mainloop_lock") &&
           find(Api.ThreadedMainloopUnlock, "pa_threaded_mainloop_unlock") &&
           find(Api.ThreadedMainloopGetApi, "pa_threaded_mainloop_get_api") &&
           find(Api.ProplistNew, "pa_proplist_new") &&
           find(Api.ProplistFree, "pa_proplist_free") &&
           find(Api.ProplistSets, "pa_proplist_sets") &&
           find(Api.ContextNewWithProplist, "pa_context_new_with_proplist") &&
           find(Api.ContextUnref, "pa_context_unref") &&
           find(Api.ContextConnect, "pa_context_connect") &&
           find(Api.ContextDisconnect, "pa_context_disconnect") &&
           find(Api.ContextGetState, "pa_context_get_state") &&
           find(Api.ContextSetStateCallback, "pa_context_set_state_callback") &&
           find(Api.ContextGetServerInfo, "pa_context_get_server_info") &&
           find(Api.StreamNewWithProplist, "pa_stream_new_with_proplist") &&
           find(Api.StreamUnref, "pa_stream_unref") &&
           find(Api.StreamConnectPlayback, "pa_stream_connect_playback") &&
           find(Api.StreamDisconnect, "pa_stream_disconnect") &&
           find(Api.StreamGetState, "pa_stream_get_state") &&
           find(Api.StreamSetStateCallback, "pa_stream_set_state_callback") &&
           find(Api.StreamSetWriteCallback, "pa_stream_set_write_callback") &&
           find(Api.StreamSetUnderflowCallback, "pa_stream_set_underflow_callback") &&
           find(Api.StreamWritableSize, "pa_stream_writable_size") &&
           find(Api.StreamWrite, "pa_stream_write") &&
           find(Api.StreamCork, "pa_stream_cork") &&
           find(Api.StreamFlush, "pa_stream_flush") &&
           find(Api.StreamDrain, "pa_stream_drain") &&
           find(Api.StreamUpdateTimingInfo, "pa_stream_update_timing_info") &&
           find(Api.StreamGetTimingInfo, "pa_stream_get_timing_info") &&
           find(Api.StreamGetTime, "pa_stream_get_time") &&
           find(Api.StreamGetUnderflowIndex, "pa_stream_get_underflow_index") &&
           find(Api.OperationCancel, "pa_operation_cancel") &&
           find(Api.OperationUnref, "pa_operation_unref") &&
           find(Api.UsecToBytes, "pa_usec_to_bytes");
    // Entries found before the failure now dangle; Found being false keeps them from callers.
    if (!Found)
        dlclose(handle);
}

} // namespace

const TPulseApi *LoadPulse()
{
    static std::once_flag once;
    // Threads arriving during the first load block here until Found is settled.
    std::call_once(once, Load);
    return Found ? &Api : nullptr;
}

} // namespace speaker
