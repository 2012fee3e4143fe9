// Labels of the talk keys and the choices the Settings page offers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ambrel {

// "Ctrl + Win"; "not set" when no key is named. `hotkey` is the setting's list of names.
std::string hotkey_name(const Json& hotkey);
std::string key_label(const std::string& name);

struct HotkeyChoice {
    std::string label;
    std::vector<std::string> keys;
};
const std::vector<HotkeyChoice>& HOTKEY_CHOICES();
const std::vector<std::pair<std::string, std::string>>& MODEL_CHOICES();  // label -> model

}  // namespace ambrel
