// What each engine's status line says, from the state the rest of the program publishes: plain texts.
#pragma once

#include <optional>
#include <string>

#include "core/health.h"

namespace ambrel::ui {

struct EngineLine {
    std::string colour;  // the dot's colour
    std::string text;    // lower case, as Diagnostics shows it
    std::string tip;     // what the dot's colour means, for the pointer's hover
};

// "just now", "<m> min ago", "<h> h ago".
std::string age_text(double secs);

// The offline engine: its model's state when the program publishes it, else the health board's "local"
// entry. A failure that the local engine reported later than the model's load wins over "loaded".
EngineLine offline_line(const std::optional<ModelState>& model, const HealthEntry* local, double now_secs);
// The server, from the health board's "server" entry.
EngineLine server_line(const HealthEntry* server, double now_secs);
EngineLine ai_line(bool on);

// The first letter in capitals, for a line that starts a row.
std::string capitalised(std::string text);

}  // namespace ambrel::ui
