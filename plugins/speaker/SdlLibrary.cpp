/*
 * Opens SDL2 once and resolves its calls into Api; Handle doubles as the success flag, and Tried
 * makes the first outcome final.
 */
#include "SdlLibrary.h"

#include <dlfcn.h>

namespace speaker {
namespace {

void *Handle = nullptr;
bool Tried = false;
TSdlApi Api{};

template <typename F>
bool Find(F &to, const char *name)
{
    to = reinterpret_cast<F>(dlsym(Handle, name));
    return to != nullptr;
}

} // namespace

const TSdlApi *LoadSdl()
{
    if (Tried)
        return Handle != nullptr ? &Api : nullptr;
    Tried = true;
    Handle = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr)
        return nullptr;
    const bool found = Find(Api.SetHint, "SDL_SetHint") && Find(Api.InitSubSystem, "SDL_InitSubSystem")
                       && Find(Api.QuitSubSystem, "SDL_QuitSubSystem") && Find(Api.WasInit, "SDL_WasInit")
                       && Find(Api.Quit, "SDL_Quit") && Find(Api.OpenAudioDevice, "SDL_OpenAudioDevice")
                       && Find(Api.CloseAudioDevice, "SDL_CloseAudioDevice")
                       && Find(Api.PauseAudioDevice, "SDL_PauseAudioDevice")
                       && Find(Api.GetAudioDeviceStatus, "SDL_GetAudioDeviceStatus");
    if (!found) {
        dlclose(Handle);
        // Entries already found point into the closed library; the null Handle makes later calls
        // return null instead of Api.
        Handle = nullptr;
        return nullptr;
    }
    return &Api;
}

void UnloadSdl()
{
    if (Handle != nullptr)
        dlclose(Handle);
    // A second unload then does nothing. Tried stays set, so LoadSdl gives null from here on
    // rather than opening the library again.
    Handle = nullptr;
}

} // namespace speaker
