// What the server's meeting events and records must hold before they reach a view.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace ambrel::meetings {

// A line's start beyond this (a week) is no meeting's.
inline constexpr double MAX_LINE_AT = 7 * 24 * 3600.0;

// What is wrong with a line record from the server ("" when nothing): an id that is no whole
// number, an empty speaker, a name or words that are not text, blank words, a start that is not a
// finite number between 0 and MAX_LINE_AT.
std::string line_problem(const Json& line);
// What is wrong with a server event that reaches the live window ("" when nothing).
std::string event_problem(const Json& event);
// The record with its malformed lines left out.
Json clean_record(Json record);
// The whole number of audio frames of a "ready" or "stored" message, or nothing.
std::optional<long long> frames_of(const Json& message);

}  // namespace ambrel::meetings
