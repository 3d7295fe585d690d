#pragma once

// SDL2, loaded only once an SDL device is to be opened: a process that
// plays through libpulse or the file sink binds none of SDL2 and of the
// libraries it brings in. The package depends on SDL2 by hand, as nothing
// links it.

#include <SDL.h>

namespace speaker {

// The few SDL2 calls the SDL backend makes.
struct TSdlApi {
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_WasInit) WasInit;
    decltype(&SDL_Quit) Quit;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
};

// The library file asked for: the soname of SDL2's runtime package.
constexpr const char *kSdlLibrary = "libSDL2-2.0.so.0";

// Loads SDL2 and looks up its calls, the first time; null when the library
// or one of the calls is missing, then and at every later call. Not
// thread-safe: the SDL backend calls it under its own lock.
const TSdlApi *LoadSdl();

// Lets go of the library, if loaded: at our own unload, once no device
// or subsystem of it is left (the caller's to make sure).
void UnloadSdl();

} // namespace speaker
