#include "speech/models.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/settings.h"
#include "speech/sha256.h"

namespace ambrel {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.filename().string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path record_of(const fs::path& dir, const std::string& name) {
    return dir / (name + ".json");
}

ModelEntry entry_from(const std::string& name, const Json& e) {
    if (!e.is_object()) throw std::runtime_error("the manifest has no model " + name);
    ModelEntry m;
    auto file = e.find("file");
    auto size = e.find("size");
    auto sha = e.find("sha256");
    if (file == e.end() || !file->is_string() || !plain_file_name(file->get<std::string>()))
        throw std::runtime_error("the manifest gives model " + name + " an unusable file name");
    if (size == e.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
        throw std::runtime_error("the manifest gives model " + name + " no size");
    if (sha == e.end() || !sha->is_string())
        throw std::runtime_error("the manifest gives model " + name + " no SHA-256");
    m.file = file->get<std::string>();
    m.size = size->get<std::uint64_t>();
    m.sha256 = sha->get<std::string>();
    std::transform(m.sha256.begin(), m.sha256.end(), m.sha256.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (m.sha256.size() != 64 || !std::all_of(m.sha256.begin(), m.sha256.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        throw std::runtime_error("the manifest gives model " + name + " a malformed SHA-256");
    return m;
}

}  // namespace

bool plain_file_name(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

ModelEntry parse_model_entry(const std::string& name, const std::string& manifest_json) {
    Json j = try_read_json(manifest_json).value_or(Json());
    if (!j.is_object())
        throw std::runtime_error("the model manifest is not a JSON object");
    auto it = j.find(name);
    if (it == j.end()) throw std::runtime_error("the server offers no model " + name);
    return entry_from(name, *it);
}

std::optional<fs::path> local_model(const fs::path& dir, const std::string& name) {
    if (!plain_file_name(name)) return std::nullopt;
    std::error_code ec;
    fs::path record = record_of(dir, name);
    if (!fs::is_regular_file(record, ec)) return std::nullopt;
    try {
        Json j = read_json(read_all(record));
        ModelEntry m = entry_from(name, j);
        fs::path file = dir / m.file;
        if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == m.size && !ec) return file;
    } catch (...) {
    }
    return std::nullopt;
}

fs::path fetch_model(const fs::path& dir, const std::string& downloads, const std::string& name,
                     const Fetch& fetch, const FetchStarted& started) {
    if (!fetch) throw std::runtime_error("no way to download files");
    if (downloads.empty()) throw std::runtime_error("no server address to download from");
    if (!plain_file_name(name)) throw std::runtime_error("unusable model name " + name);
    if (std::string why; !make_private_dir(dir, &why)) throw std::runtime_error("cannot make " + dir.string() + ": " + why);

    // The manifest first, to a temporary name of its own.
    fs::path manifest_tmp = dir / "models.json.part";
    fs::remove(manifest_tmp);
    std::string manifest;
    try {
        fetch(downloads + MODELS_MANIFEST, manifest_tmp);
        manifest = read_all(manifest_tmp);
    } catch (...) {
        std::error_code ec;
        fs::remove(manifest_tmp, ec);
        throw;
    }
    fs::remove(manifest_tmp);
    ModelEntry m = parse_model_entry(name, manifest);

    // A file left from an interrupted run is never resumed: it starts again from nothing.
    fs::path part = dir / (m.file + ".part");
    fs::remove(part);
    if (started) started(part, m.size);
    try {
        fetch(downloads + MODELS_FOLDER + m.file, part);
        std::uint64_t got = fs::file_size(part);
        if (got != m.size)
            throw std::runtime_error("model file " + m.file + " came with " + std::to_string(got) +
                                     " bytes instead of " + std::to_string(m.size));
        if (sha256_file(part) != m.sha256)
            throw std::runtime_error("model file " + m.file + " failed its SHA-256 check");
        fs::rename(part, dir / m.file);
    } catch (...) {
        std::error_code ec;
        fs::remove(part, ec);
        throw;
    }
    Json record = {{"file", m.file}, {"size", m.size}, {"sha256", m.sha256}};
    write_file_atomic(record_of(dir, name), record.dump(2));
    return dir / m.file;
}

}  // namespace ambrel
