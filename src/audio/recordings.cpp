#include "audio/recordings.h"

#include <algorithm>
#include <string>

#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "encoder/wav.h"

namespace ambrel {

namespace fs = std::filesystem;

void keep_recording(const fs::path& folder, const std::vector<float>& samples, std::time_t when) {
    std::string bytes = wav(samples);
    fs::path dir = folder / "recordings";
    std::string why;
    if (!make_private_dir(dir, &why)) throw std::runtime_error("cannot make " + dir.string() + ": " + why);
    write_file_atomic(dir / local_time_text("%Y%m%d-%H%M%S.wav", when), bytes);
    write_file_atomic(folder / "last.wav", bytes);

    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".wav") kept.push_back(e.path());
    std::sort(kept.begin(), kept.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    if (kept.size() <= KEEP_RECORDINGS) return;
    for (std::size_t i = 0; i + KEEP_RECORDINGS < kept.size(); ++i) fs::remove(kept[i]);
}

}  // namespace ambrel
