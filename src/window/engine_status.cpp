/*
 * Turns the published state of the engines into a dot colour, a short text and a hover tip. The
 * functions keep no state: the caller passes the current time and the health entries, which are
 * only read, and a null entry means that nothing has been reported. offline_line has the most
 * cases, since it weighs the model's phase against the local engine's last result.
 */
#include "window/engine_status.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "window/style.h"

namespace ambrel::ui {

namespace {

const char* TIP_GREY_OFFLINE =
    "Grey: the offline model is not here yet. Until it is, dictation needs the server.";
const char* TIP_GREEN_OFFLINE = "Green: the offline model is here and types when the server can't be reached.";
const char* TIP_RED_OFFLINE =
    "Red: there is no usable offline model, so nothing is typed when the server can't be reached.";

// Leaves out the space as well when the model has no name: "model loaded", not "model  loaded".
std::string with_model(const std::string& what, const std::string& model) {
    return model.empty() ? what : what + " " + model;
}

}  // namespace

// A negative age, as after the clock was set back, counts as 0. Parts are rounded down: 150 s is
// "2 min ago", 7199 s is "1 h ago". Hours are the largest unit, so two days read "48 h ago".
std::string age_text(double secs) {
    double age = std::max(0.0, secs);
    if (age < 60) return "just now";
    if (age < 3600) return std::to_string(static_cast<long long>(std::floor(age / 60))) + " min ago";
    return std::to_string(static_cast<long long>(std::floor(age / 3600))) + " h ago";
}

// The phase decides first. The local entry counts only when the phase is unknown or loaded; in the
// others the text comes from the model's state alone. now_secs must be on the same clock as the
// entry's when, in seconds.
EngineLine offline_line(const std::optional<ModelState>& model, const HealthEntry* local, double now_secs) {
    using Phase = ModelState::Phase;
    if (!model || model->phase == Phase::unknown) {
        if (!local) return {DIM, "not looked for yet", TIP_GREY_OFFLINE};
        if (local->ok) return {GREEN, "ok \u00b7 " + local->detail, TIP_GREEN_OFFLINE};
        return {RED, "failed: " + local->detail + " \u00b7 " + age_text(now_secs - local->when), TIP_RED_OFFLINE};
    }
    const ModelState& m = *model;
    switch (m.phase) {
        case Phase::waiting:
            return {DIM, with_model("model", m.model) + " missing; it downloads once no dictation is on its way",
                    TIP_GREY_OFFLINE};
        // A negative percent means that the progress isn't known, and the text ends in an
        // ellipsis; 0 is a real value and shows as "0 %".
        case Phase::downloading:
            return {DIM,
                    with_model("downloading model", m.model) +
                        (m.percent >= 0 ? " \u00b7 " + std::to_string(m.percent) + " %" : std::string("\u2026")),
                    TIP_GREY_OFFLINE};
        case Phase::ready:
            return {GREEN, with_model("model", m.model) + " on this computer; loads when first needed",
                    TIP_GREEN_OFFLINE};
        // A model in memory can still fail at its work, so a failed local entry turns the line red
        // here, whatever its age.
        case Phase::loaded:
            if (local && !local->ok)
                return {RED, "failed: " + local->detail + " \u00b7 " + age_text(now_secs - local->when),
                        TIP_RED_OFFLINE};
            return {GREEN, with_model("model", m.model) + " loaded", TIP_GREEN_OFFLINE};
        case Phase::failed:
            return {RED, "no model: " + (m.why.empty() ? std::string("it could not be fetched") : m.why),
                    TIP_RED_OFFLINE};
        // Already answered before the switch, so this isn't reached for an unknown phase.
        case Phase::unknown:
            break;
    }
    return {DIM, "not looked for yet", TIP_GREY_OFFLINE};
}

EngineLine server_line(const HealthEntry* server, double now_secs) {
    if (!server)
        return {DIM, "not used yet", "Grey: no dictation has gone to the server since the app started."};
    std::string age = age_text(now_secs - server->when);
    if (server->ok) return {GREEN, "answered " + age, "Green: the server answered the last dictation."};
    return {RED, "problem: " + server->detail + " \u00b7 " + age,
            "Red: the server's last answer was a problem; the offline engine stood in if it could."};
}

EngineLine ai_line(bool on) {
    if (on) return {GREEN, "on", "Green: AI cleanup is on (Settings)."};
    return {DIM, "off", "Grey: AI cleanup is off (Settings); only spoken commands and your rules apply."};
}

// Changes the first byte only. The cast is needed because toupper is undefined for negative
// values, which a plain char can hold in UTF-8 text.
std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace ambrel::ui
