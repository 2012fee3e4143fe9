#include "audio/noise_filter.h"

namespace ambrel {

bool audio_noise_line(const std::string& line) {
    static const char* const PREFIXES[] = {"ALSA lib ",
                                           "Cannot connect to server socket",
                                           "Cannot connect to server request channel",
                                           "jack server is not running",
                                           "JackShmReadWritePtr",
                                           "Expression '"};
    for (const char* p : PREFIXES)
        if (line.rfind(p, 0) == 0) {
            // PortAudio's own failure lines name its source files.
            if (std::string(p) == "Expression '")
                return line.find("src/hostapi/") != std::string::npos ||
                       line.find("src/common/") != std::string::npos;
            return true;
        }
    return false;
}

}  // namespace ambrel
