// Files of the data folder: private to this user, written whole or not at all, damaged copies
// kept aside without piling up. The modes are decided here: every writer of the data folder makes
// its folders with make_private_dir() and marks its files with make_private_file().
#pragma once

#include <filesystem>
#include <string>

namespace ambrel {

inline constexpr auto PRIVATE_DIR = std::filesystem::perms::owner_all;
inline constexpr auto PRIVATE_FILE = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates the folder (and its parents) when missing and leaves it readable by this user only;
// false (with `why`) when it could not be made.
bool make_private_dir(const std::filesystem::path& dir, std::string* why = nullptr);
// Leaves an existing file readable by this user only.
void make_private_file(const std::filesystem::path& file);
// Every folder under `dir` (itself too) and every file in them private to this user: what an older
// version or another tool left open. Links are not followed; what cannot be changed stays as it is.
void make_private_tree(const std::filesystem::path& dir);

// Copies `file` aside as FILE.bad, or FILE.bad.2, .3... when earlier copies exist, unless one of
// them already holds the same bytes. The copy made (or the one that held them already), or an
// empty path when copying failed.
std::filesystem::path keep_bad_copy(const std::filesystem::path& file);

// Deletes FILE.tmp left behind by a write that was cut short (the live file is never the .tmp).
void remove_stale_tmp(const std::filesystem::path& file);

}  // namespace ambrel
