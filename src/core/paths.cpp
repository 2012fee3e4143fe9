#include "core/paths.h"

#include <cstdlib>
#include <system_error>

#ifndef AMBREL_SOURCE_DIR
#define AMBREL_SOURCE_DIR ""
#endif
#ifndef AMBREL_BUILD_DIR
#define AMBREL_BUILD_DIR ""
#endif

namespace ambrel {

namespace fs = std::filesystem;

std::optional<std::string> real_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

static std::string nonempty(const EnvFn& env, const char* name) {
    auto v = env(name);
    return v && !v->empty() ? *v : std::string();
}

fs::path resolve_data_dir(const EnvFn& env, bool frozen, const fs::path& app_dir, bool windows) {
    if (auto d = nonempty(env, "AMBREL_DATA_DIR"); !d.empty()) return d;
    if (!frozen) return app_dir;
    if (windows) {
        auto local = nonempty(env, "LOCALAPPDATA");
        return local.empty() ? app_dir / APP_NAME : fs::path(local) / APP_NAME;
    }
    if (auto xdg = nonempty(env, "XDG_DATA_HOME"); !xdg.empty()) return fs::path(xdg) / APP_NAME;
    if (auto home = nonempty(env, "HOME"); !home.empty()) return fs::path(home) / ".local" / "share" / APP_NAME;
    return app_dir / APP_NAME;
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

Paths discover_paths(const EnvFn& env) {
    Paths p;
    fs::path exe_dir = executable_dir();
    std::error_code ec;
    // A run from the build tree is a development run; the program's own files are the source tree.
    bool dev = std::string(AMBREL_BUILD_DIR).size() > 0 &&
               fs::equivalent(exe_dir, fs::path(AMBREL_BUILD_DIR) / "bin", ec);
    p.frozen = !dev;
    p.app_dir = exe_dir;
#ifdef _WIN32
    constexpr bool windows = true;
#else
    constexpr bool windows = false;
#endif
    p.data_dir = resolve_data_dir(env, p.frozen, p.app_dir, windows);
    if (dev) {
        p.res_dir = fs::path(AMBREL_SOURCE_DIR) / "resources";
    } else if (fs::is_directory(exe_dir / "resources", ec)) {
        p.res_dir = exe_dir / "resources";
    } else if (fs::is_directory(exe_dir.parent_path() / "share" / "ambrel", ec)) {
        p.res_dir = exe_dir.parent_path() / "share" / "ambrel";
    } else {
        p.res_dir = p.app_dir;
    }
    p.accounts_dir = p.data_dir / "accounts";
    return p;
}

}  // namespace ambrel
