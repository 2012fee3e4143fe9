// Loading the program's ground: the data folder, the error file, the log and the settings.
#pragma once

#include <memory>

#include "core/paths.h"
#include "core/settings.h"

namespace ambrel {

struct Config {
    Paths paths;
    std::unique_ptr<Settings> settings;
};

struct ConfigOptions {
    bool echo_log = false;        // also print log lines to stdout
};

inline constexpr const char* ERROR_FILE = "ostrel.err";

// Creates the data folder and makes it the working directory, opens the log, reads the settings
// and runs the model migration. (The program then opens the error file, through the platform layer.)
// Throws std::runtime_error when the data folder cannot be made.
Config load_config(const Paths& paths, const ConfigOptions& options);

}  // namespace ambrel
