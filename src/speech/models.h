// The local engine's model files: looked up in the data folder's "models" folder, fetched from
// the downloads address with a manifest of sizes and digests, never left half-written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ambrel {

inline constexpr const char* DEFAULT_MODEL = "small.en";
// Under the downloads address: the manifest (model name -> file, size, SHA-256) and the files.
inline constexpr const char* MODELS_MANIFEST = "/models.json";
inline constexpr const char* MODELS_FOLDER = "/models/";

// Downloads `url` into the file `dest` (created or replaced); throws on any failure.
using Fetch = std::function<void(const std::string& url, const std::filesystem::path& dest)>;

struct ModelEntry {
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// Parses one manifest entry; throws std::runtime_error on anything unsafe or malformed
// (a file name that is not a plain name, a size that is not a number, a digest that is not hex).
ModelEntry parse_model_entry(const std::string& name, const std::string& manifest_json);

// True for names usable as a file name in the models folder: letters, digits, '.', '_', '-',
// not starting with '.'.
bool plain_file_name(const std::string& name);

// The model's file when it is complete on this machine (its record and a file of that size).
std::optional<std::filesystem::path> local_model(const std::filesystem::path& models_dir,
                                                 const std::string& name);

// Told when the model file's download starts: the temporary file it grows in and its full size.
using FetchStarted = std::function<void(const std::filesystem::path& part, std::uint64_t size)>;

// Fetches the model into `models_dir`: manifest, file to a temporary name, size and digest
// checked, then moved into place and its record written. Throws std::runtime_error.
std::filesystem::path fetch_model(const std::filesystem::path& models_dir, const std::string& downloads,
                                  const std::string& name, const Fetch& fetch,
                                  const FetchStarted& started = {});

}  // namespace ambrel
