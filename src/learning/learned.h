// What a correction teaches: a new spelling and the words that had been typed for it.
#pragma once

#include <string>

namespace ambrel::learning {

struct Learned {
    std::string spelling;  // what the person typed, words joined by single spaces
    std::string heard_as;  // what Ambrel had typed there, without "=" and ","
    bool operator==(const Learned&) const = default;
};

}  // namespace ambrel::learning
