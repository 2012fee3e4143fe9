#include "core/files.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace ambrel {

namespace fs = std::filesystem;

namespace {

bool read_all(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

fs::path numbered(const fs::path& file, int n) {
    fs::path p = file;
    p += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
    return p;
}

}  // namespace

bool make_private_dir(const fs::path& dir, std::string* why) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        if (why) *why = ec ? ec.message() : "not a folder";
        return false;
    }
    fs::permissions(dir, PRIVATE_DIR, fs::perm_options::replace, ec);
    return true;
}

void make_private_file(const fs::path& file) {
    std::error_code ec;
    fs::permissions(file, PRIVATE_FILE, fs::perm_options::replace, ec);
}

void make_private_tree(const fs::path& dir) {
#ifdef _WIN32
    (void)dir;  // no mode bits there: the profile's access list keeps the data folder private
#else
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    fs::permissions(dir, PRIVATE_DIR, fs::perm_options::replace, ec);
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e;
        fs::file_status st = it->symlink_status(e);
        if (e) continue;
        fs::perms want = fs::is_directory(st) ? PRIVATE_DIR : fs::is_regular_file(st) ? PRIVATE_FILE : fs::perms::unknown;
        if (want == fs::perms::unknown || (st.permissions() & fs::perms::all) == want) continue;
        fs::permissions(it->path(), want, fs::perm_options::replace | fs::perm_options::nofollow, e);
    }
#endif
}

fs::path keep_bad_copy(const fs::path& file) {
    std::string bytes;
    if (!read_all(file, bytes)) return {};
    constexpr int MAX_COPIES = 100;
    for (int n = 1; n <= MAX_COPIES; ++n) {
        fs::path p = numbered(file, n);
        std::error_code ec;
        if (fs::exists(p, ec)) {
            std::string old;
            if (read_all(p, old) && old == bytes) return p;
            continue;
        }
        fs::copy_file(file, p, ec);
        if (ec) return {};
        make_private_file(p);
        return p;
    }
    return {};
}

void remove_stale_tmp(const fs::path& file) {
    fs::path tmp = file;
    tmp += ".tmp";
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(tmp, ec))) fs::remove(tmp, ec);
}

}  // namespace ambrel
