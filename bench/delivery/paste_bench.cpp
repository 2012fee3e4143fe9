// What the clipboard steps of a paste cost on this desktop: taking the clipboard, reading another
// program's clipboard (text, and a large image), and putting it back. Needs a display (DISPLAY);
// another program's clipboard is played by xclip.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double best_of(int n, F f) {
    double best = 1e9;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, ms_since(t0));
    }
    return best;
}

bool xclip_copy(const std::string& file, const std::string& type) {
    std::string cmd = "xclip -selection clipboard -t '" + type + "' -i '" + file + "'";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(
            stderr,
            "paste_bench: DISPLAY is not set (start scripts/headless-desktop and source its ENVFILE)\n");
        return 1;
    }
    ambrel::System sys = ambrel::open_system();
    if (!sys.clipboard->available()) {
        std::fprintf(stderr, "paste_bench: no clipboard on this display\n");
        return 1;
    }
    auto& clip = *sys.clipboard;
    std::printf("put text + html + mark: %.2f ms\n", best_of(20, [&] {
                    clip.put("Items:\r\n1. eggs\r\n2. milk", std::string("<ol></ol>"), true);
                }));
    std::printf("read our own text:      %.3f ms\n", best_of(20, [&] { (void)clip.text(); }));

    std::string dir = "/tmp/ambrel-paste-bench";
    (void)!std::system(("mkdir -p " + dir).c_str());
    std::FILE* f = std::fopen((dir + "/text").c_str(), "wb");
    std::fputs("someone else's words", f);
    std::fclose(f);
    double other_text = 0, other_snap = 0;
    for (int i = 0; i < 5; ++i) {
        if (!xclip_copy(dir + "/text", "UTF8_STRING")) return 1;
        auto t0 = std::chrono::steady_clock::now();
        (void)clip.text();
        other_text += ms_since(t0) / 5;
        t0 = std::chrono::steady_clock::now();
        auto snap = clip.snapshot();
        other_snap += ms_since(t0) / 5;
        clip.restore(snap, true);
    }
    std::printf("another program's text: %.2f ms; its whole clipboard: %.2f ms\n", other_text, other_snap);

    std::string image(4 * 1024 * 1024, 'x');
    f = std::fopen((dir + "/image").c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    if (!xclip_copy(dir + "/image", "image/png")) return 1;
    auto t0 = std::chrono::steady_clock::now();
    auto snap = clip.snapshot();
    double snap_ms = ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    clip.restore(snap, true);
    double restore_ms = ms_since(t0);
    std::size_t bytes = 0;
    for (auto& fm : snap.formats) bytes += fm.data.size();
    std::printf("a 4 MiB image: snapshot %.1f ms (%.1f MB/s, %zu formats), restore %.2f ms\n", snap_ms,
                static_cast<double>(bytes) / 1e6 / (snap_ms / 1000.0), snap.formats.size(), restore_ms);
    (void)!std::system(("rm -rf " + dir).c_str());
    return 0;
}
