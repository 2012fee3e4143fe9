// Start at sign-in on this desktop: an XDG autostart entry.
#pragma once

#include <filesystem>

namespace ambrel {

// $XDG_CONFIG_HOME/autostart/ambrel.desktop (~/.config when unset).
std::filesystem::path autostart_file();
// Writes the entry (Exec = the program with --startup) or removes it; throws on failure.
void apply_autostart(bool on, const std::filesystem::path& exe);

}  // namespace ambrel
