// The in-memory shape of the signed-in account's lists.
#pragma once

#include "core/json.h"

namespace ambrel {

// {"dictionary": [], "rules": [], "instructions": []}
Json EMPTY_LISTS();
// The lists plus "updated": 0 and "base" (the last version agreed with the server).
Json default_prefs();

}  // namespace ambrel
