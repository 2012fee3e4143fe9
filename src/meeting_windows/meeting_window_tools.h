// What the live meeting window's files share: a few helpers of its own, not for other windows.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"
#include "meeting_windows/live_parts.h"
#include "meetings/meeting_render.h"

namespace ambrel::meetings {

QString q(const std::string& s);
// The local time of a wall-clock second.
Moment moment_at(double secs);
// The exception's message, or the fallback when it has none.
std::string what_of(const std::exception& e, const char* fallback);
void wind_down(LiveMeeting& meeting, LiveCapture& capture, double wait,
               const std::function<void()>& tell_ended);
std::optional<Json> clean_line(const Json& ev);

}  // namespace ambrel::meetings
