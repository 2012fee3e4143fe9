#include "shell/update_wiring.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "server/download.h"
#include "updates/start_installer.h"

namespace ambrel {

namespace fs = std::filesystem;

namespace {
double seconds_setting(const Settings& settings, const char* key, double fallback) {
    Json t = settings.get(TIMINGS_SETTING);
    if (!t.is_object() || !t.contains(key)) return fallback;
    const Json& v = t[key];
    return v.is_number() && v.get<double>() >= 0 ? v.get<double>() : fallback;
}
}  // namespace

std::string update_downloads(bool signed_in, const std::string& token_server, const std::string& server) {
    if (!signed_in) return "";
    std::string base = token_server.empty() ? server : token_server;
    return base.empty() ? "" : base + "/downloads";
}

double away_secs(const Settings& settings) {
    return seconds_setting(settings, AWAY_SETTING, AWAY_SECS);
}

UpdaterDeps updater_deps(const Paths& paths, const Settings& settings, const BuildInfo& build,
                         NetTrust& trust, std::function<std::string()> downloads) {
    UpdaterDeps d;
    std::error_code ec;
    d.version = build.version;
    d.installed = paths.frozen;
    d.packaged = fs::exists(paths.app_dir / PACKAGED_MARK, ec);
    d.downloads = std::move(downloads);
    d.data_dir = paths.data_dir;
    d.release_key = build.release_key;
    d.fetch = [&trust](const std::string& url) {
        try {
            return fetch_body(trust, url, MANIFEST_TIMEOUT, MAX_MANIFEST_BYTES);
        } catch (const NetError&) {
            throw;
        } catch (const std::runtime_error&) {
            throw std::runtime_error(MANIFEST_TOO_LARGE);
        }
    };
    d.download = [&trust](const std::string& url, const fs::path& dest, std::uint64_t max_bytes) {
        StreamOptions o;
        o.read_timeout = DOWNLOAD_TIMEOUT;
        o.total_timeout = download_deadline(max_bytes);
        o.max_redirects = MAX_REDIRECTS;
        // An address that began encrypted stays so.
        o.https_redirects_only = url.rfind("https://", 0) == 0;
        o.max_bytes = max_bytes;
        stream_download(trust, url, dest, o);
    };
    d.start = start_installer;
    d.exit_now = [](int code) { std::_Exit(code); };
    d.sleep = [](double secs) { std::this_thread::sleep_for(std::chrono::duration<double>(secs)); };
    d.timings.first_wait = seconds_setting(settings, FIRST_CHECK_SETTING, FIRST_CHECK);
    return d;
}

}  // namespace ambrel
