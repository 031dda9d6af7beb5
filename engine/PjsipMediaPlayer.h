// Plays WAV files on a chosen sound device outside any call, each playback known by a handle.
// The file must be 8,000 Hz, mono, 16-bit PCM: the device stream runs at that rate.
#pragma once

#include <cstdint>
#include <string>

class PjsipMediaPlayer {
public:
    // Between Init and Destroy the module plays; outside it starts answer 0 and stops do nothing.
    static void Init();
    static void Destroy();

    // Device index as the audio device layer numbers it (-2: the default playback device).
    // Returns the playback's handle, 0 on failure (nothing is left behind).
    static uint64_t PlayFileOnDevice(int deviceIndex, const std::string& path, bool loop);
    // The first output device with this unique id, else the default playback device; a null id gives 0.
    static uint64_t PlayFileOnDevice(const char* deviceUid, const std::string& path, bool loop);

    // Stops the playback later on the stack's worker thread; 0 or an inactive handle does nothing.
    static void StopPlaying(uint64_t handle);

    // Whether the handle is still playing (for tests and diagnostics).
    static bool IsPlaying(uint64_t handle);
};
