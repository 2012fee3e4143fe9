// The window's drawn icons, the logo and the ICO file made from it (no picture ships with the program).
#pragma once

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <string>
#include <vector>

namespace ambrel::ui {

// One of: home, history, book, rules, users, settings, mic, copy, search, x, folder.
// Drawn at four times `size` and reduced with a Lanczos filter. An unknown kind gives a blank square.
QImage icon_image(const std::string& kind, const std::string& colour, int size = 18);
QPixmap icon(const std::string& kind, const std::string& colour, int size = 18);

QImage logo_image(const std::string& accent, int size = 34);

inline const std::vector<int>& ICO_SIZES() {
    static const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
    return sizes;
}
// An ICO file holding each picture (square, at most 256): small ones as 32-bit bitmaps, large ones as PNG.
std::string encode_ico(const std::vector<QImage>& pictures);
// Writes the logo as a multi-size ICO when `path` does not exist yet; true when it wrote it.
// Throws std::runtime_error when the file cannot be written.
bool write_ico(const std::filesystem::path& path, const std::string& accent);

}  // namespace ambrel::ui
