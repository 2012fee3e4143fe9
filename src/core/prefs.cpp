#include "core/prefs.h"

namespace ambrel {

Json EMPTY_LISTS() {
    Json j = Json::object();
    j["dictionary"] = Json::array();
    j["rules"] = Json::array();
    j["instructions"] = Json::array();
    return j;
}

Json default_prefs() {
    Json p = EMPTY_LISTS();
    p["updated"] = 0;
    p["base"] = EMPTY_LISTS();
    return p;
}

}  // namespace ambrel
