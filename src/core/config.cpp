#include "core/config.h"

#include <stdexcept>
#include <system_error>

#include "core/files.h"
#include "core/log.h"

namespace ambrel {

namespace fs = std::filesystem;

Config load_config(const Paths& paths, const ConfigOptions& options) {
    std::error_code ec;
    // History, recordings, the log and the settings are this user's alone.
    if (!make_private_dir(paths.data_dir))
        throw std::runtime_error("cannot create the data folder " + paths.data_dir.string());
    make_private_tree(paths.data_dir);
    fs::current_path(paths.data_dir, ec);
    if (ec) throw std::runtime_error("cannot enter the data folder " + paths.data_dir.string());
    log_open(paths.data_dir / "ostrel.log", options.echo_log);
    Config c;
    c.paths = paths;
    c.settings = std::make_unique<Settings>(paths.data_dir / SETTINGS_FILE);
    c.settings->load();
    c.settings->migrate_model();
    return c;
}

}  // namespace ambrel
