// The sound library beneath PortAudio on Linux (ALSA), reached by symbol so that nothing links to it.
#include "audio/sound_system.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>

// The sound library's error handler, replaced by one that says nothing: its messages about
// devices that come and go are for developers of that library.
extern "C" void ambrel_alsa_silent(const char*, int, const char*, int, const char*, ...) {}

namespace ambrel {

void silence_sound_libraries() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    void* sym = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler");
    if (!sym) return;
    SetHandler set;
    std::memcpy(&set, &sym, sizeof set);
    set(&ambrel_alsa_silent);
}

// Listing the devices opens every PCM the sound library's configuration names, and each plug-in
// stays loaded after its probe, with all it links to (the surround encoder plug-in alone brings a
// whole video codec library, about 10 MB resident). Right after the listing no device is open, so
// the library's cached configuration and its unused plug-ins can go; the next open reads the
// configuration again.
void release_probed_plugins() {
    using FreeGlobal = int (*)();
    void* sym = dlsym(RTLD_DEFAULT, "snd_config_update_free_global");
    if (!sym) return;
    FreeGlobal free_global;
    std::memcpy(&free_global, &sym, sizeof free_global);
    free_global();
}

// Capture devices as the kernel's sound layer lists them now.
int system_capture_count() {
    std::ifstream pcm("/proc/asound/pcm");
    if (!pcm) return -1;
    int n = 0;
    for (std::string line; std::getline(pcm, line);)
        if (line.find("capture") != std::string::npos) ++n;
    return n;
}

}  // namespace ambrel
