// What the bar's files share.
#pragma once

namespace ambrel {

constexpr int SCREEN_WATCH_MS = 5000;

}  // namespace ambrel
