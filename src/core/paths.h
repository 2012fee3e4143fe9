// Where the program, its data and its resources live.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ambrel {

inline constexpr const char* APP_NAME = "Ambrel";
inline constexpr const char* VERSION = "1.0.28";
inline constexpr int RATE = 16000;
inline constexpr const char* ACCENT = "#7c5cff";
inline constexpr const char* FORGOT_PATH = "/forgot";
inline constexpr const char* PRIVACY_PATH = "/privacy";

struct Paths {
    bool frozen = false;  // the installed program, not a development run
    std::filesystem::path app_dir;
    std::filesystem::path data_dir;
    std::filesystem::path res_dir;
    std::filesystem::path accounts_dir;
};

using EnvFn = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> real_env(const std::string& name);

// DATA_DIR: AMBREL_DATA_DIR when set and not empty; installed, the platform's per-user data
// folder (LOCALAPPDATA on Windows, the XDG data folder here); in a development run, APP_DIR.
std::filesystem::path resolve_data_dir(const EnvFn& env, bool frozen, const std::filesystem::path& app_dir,
                                       bool windows);

// The paths of this process, from the executable's place and the environment.
Paths discover_paths(const EnvFn& env = real_env);
std::filesystem::path executable_dir();

}  // namespace ambrel
