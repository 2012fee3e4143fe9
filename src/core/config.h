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
    bool redirect_stderr = true;  // the program; the command-line tool keeps its stderr
    bool echo_log = false;        // also print log lines to stdout
};

// Creates the data folder and makes it the working directory, opens the error file (with the
// crash handler) and the log, reads the settings and runs the model migration.
// Throws std::runtime_error when the data folder cannot be made.
Config load_config(const Paths& paths, const ConfigOptions& options);

}  // namespace ambrel
