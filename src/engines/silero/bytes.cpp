/*
 * Reads a file into a string in one go: opening at the end makes tellg give the length, which
 * sizes the buffer before the seek back to the start.
 */
#include "engines/silero/bytes.h"

#include <fstream>
#include <stdexcept>

namespace ambrel::silero {

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error("cannot read " + file.string());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

}  // namespace ambrel::silero
