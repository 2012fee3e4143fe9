#include "shell/xdg_autostart.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/settings.h"

namespace ambrel {

namespace fs = std::filesystem;

fs::path autostart_file() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    fs::path base = (xdg && *xdg) ? fs::path(xdg) : fs::path(home ? home : ".") / ".config";
    return base / "autostart" / "ambrel.desktop";
}

static std::string quoted_exec(const fs::path& exe) {
    // Desktop-entry quoting: the path in double quotes, with ", `, $ and \ escaped.
    std::string out = "\"";
    for (char c : exe.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void apply_autostart(bool on, const fs::path& exe) {
    fs::path file = autostart_file();
    std::error_code ec;
    if (!on) {
        fs::remove(file, ec);
        if (ec) throw std::runtime_error("cannot remove " + file.string() + ": " + ec.message());
        return;
    }
    fs::create_directories(file.parent_path(), ec);
    write_file_atomic(file, "[Desktop Entry]\nType=Application\nName=Ambrel\nComment=Hold-to-talk voice typing\n"
                            "Exec=" + quoted_exec(exe) + " --startup\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

}  // namespace ambrel
