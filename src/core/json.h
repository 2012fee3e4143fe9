#pragma once

#include <nlohmann/json.hpp>

namespace ambrel {
// Key order is kept everywhere a file is written for people to read.
using Json = nlohmann::ordered_json;
}  // namespace ambrel
