// The updater as the program uses it: the downloads address, the HTTP side, the installer start.
#pragma once

#include <functional>
#include <string>

#include "core/paths.h"
#include "core/settings.h"
#include "server/nettrust.h"
#include "shell/build_info.h"
#include "updates/updater.h"

namespace ambrel {

// A file of this name beside the program marks a copy installed by the system's packages.
inline constexpr const char* PACKAGED_MARK = "packaged";
// settings.json's "test_timings" may shorten the updater's waits (tests only).
inline constexpr const char* TIMINGS_SETTING = "test_timings";
inline constexpr const char* FIRST_CHECK_SETTING = "update_first_check";
inline constexpr const char* AWAY_SETTING = "away_secs";

// Where updates are looked for: only the server the person signed in to (the address that issued
// the sign-in, else the one it is used with), never before anyone signed in; "" means no check.
std::string update_downloads(bool signed_in, const std::string& token_server, const std::string& server);

UpdaterDeps updater_deps(const Paths& paths, const Settings& settings, const BuildInfo& build,
                         NetTrust& trust, std::function<std::string()> downloads);
double away_secs(const Settings& settings);

}  // namespace ambrel
