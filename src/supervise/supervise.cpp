#include "supervise/supervise.h"

#include <fstream>
#include <iterator>

#include "core/json.h"
#include "core/json_read.h"

namespace ambrel {

bool restart_after(const ChildEnd& end, bool closing, double min_run) {
    // Like the system's own restart: a copy that crashes as it starts can never loop.
    return end.by_signal && !closing && end.ran >= min_run;
}

std::vector<std::string> restart_args() {
    return {"--restarted"};
}

double min_run_from(const std::filesystem::path& settings_file) {
    std::ifstream in(settings_file, std::ios::binary);
    if (!in) return RESTART_MIN_RUN;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = try_read_json(text);
    if (!read || !read->is_object()) return RESTART_MIN_RUN;
    const Json& s = *read;
    auto t = s.find("test_timings");
    if (t == s.end() || !t->is_object()) return RESTART_MIN_RUN;
    auto it = t->find(MIN_RUN_SETTING);
    if (it == t->end() || !it->is_number()) return RESTART_MIN_RUN;
    double v = it->get<double>();
    return v < 1 ? 1 : (v > RESTART_MIN_RUN ? RESTART_MIN_RUN : v);
}

}  // namespace ambrel
