// What the transcriber needs of the screen-words reader: ask for a read at key-down, take
// whatever is ready at send time without waiting, and turn the words into the request header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {

class ScreenWordsPort {
public:
    using Handle = std::uint64_t;
    virtual ~ScreenWordsPort() = default;
    // Starts a read; none when screen words are off. May throw.
    virtual std::optional<Handle> begin() = 0;
    // The words if that read is done, else an empty list at once.
    virtual std::vector<std::string> take(Handle handle) = 0;
    // The header text for those words (empty for none).
    virtual std::string header(const std::vector<std::string>& words) = 0;
};

}  // namespace ambrel
