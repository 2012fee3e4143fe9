// Keeping the clipboard past the end of a process when no clipboard manager runs (X11, where a
// clipboard lives only as long as the program that serves it): the leaving process hands what it
// serves to a small process of its own program, through a pipe, and that one serves it until
// another program copies or its time is up.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace ambrel {

inline constexpr double KEEPER_SECS = 3600;               // a kept clipboard lasts this long at most
inline constexpr std::size_t KEEPER_MAX_BYTES = 80u << 20;  // more than any snapshot holds

// A snapshot as bytes, and back; none when the bytes are not a whole snapshot.
std::string pack_snapshot(const ClipSnapshot& snap);
std::optional<ClipSnapshot> unpack_snapshot(const std::string& bytes);

// The keeper's work: the snapshot from `in`, put on the clipboard and served until another program
// copies or `max_secs` pass. 0 when it served it, 1 when there was nothing (or nothing whole) to keep.
int keep_clipboard(Clipboard& clipboard, std::istream& in, double max_secs = KEEPER_SECS);

}  // namespace ambrel
