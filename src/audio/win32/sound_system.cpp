// The Windows side of the audio layer: the sound library prints nothing of its own here, and the
// multimedia API counts the input devices.
#include "audio/sound_system.h"

#include "audio/noise_filter.h"

#include <windows.h>

#include <mmsystem.h>

namespace ambrel {

void silence_sound_libraries() {}

void release_probed_plugins() {}

// The audio layer prints no probing noise here.
bool filter_audio_noise() {
    return false;
}

int system_capture_count() {
    return static_cast<int>(waveInGetNumDevs());
}

}  // namespace ambrel
