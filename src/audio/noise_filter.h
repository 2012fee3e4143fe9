// The audio layer prints device-probing and device-loss messages on the process's error output
// from its own threads, at moments no caller controls. This passes the error output through a
// filter that drops exactly those lines and forwards every other byte at once.
#pragma once

#include <string>

namespace ambrel {

// True for a line the audio layer or the sound libraries beneath it print on their own.
bool audio_noise_line(const std::string& line);

// Installs the filter on file descriptor 2 (once; later calls do nothing). Linux only; elsewhere
// the audio layer prints nothing of the kind. Returns false when it could not be installed.
bool filter_audio_noise();

}  // namespace ambrel
