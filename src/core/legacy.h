// Puts an older whole-PC layout aside so that no account ever sees it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"

namespace ambrel {

// Returns what was moved ("lists in settings.json", old file names). Running it twice changes nothing.
std::vector<std::string> migrate_legacy(const std::filesystem::path& data_dir, Settings& settings);

// "recordings-legacy" taken -> "recordings-legacy-2", then "-3"...; the number goes before the extension.
std::filesystem::path free_name(const std::filesystem::path& wanted);

}  // namespace ambrel
