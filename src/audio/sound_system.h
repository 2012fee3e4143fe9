// What the audio layer needs of the operating system beneath the sound library; one file per
// platform (x11/ for Linux desktops, win32/).
#pragma once

namespace ambrel {

// Replaces the sound library's own error printer with a silent one, where it has one.
void silence_sound_libraries();

// Right after a device listing, lets the sound library drop the plug-ins its probe loaded.
void release_probed_plugins();

// The number of capture devices the system lists now, or -1 when it cannot tell. Compared
// between calls to notice a microphone coming or going.
int system_capture_count();

}  // namespace ambrel
