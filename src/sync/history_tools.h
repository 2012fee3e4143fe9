// What the history's files share: reading an item's flags and whole numbers.
#pragma once

#include "core/json.h"

namespace ambrel {

bool flag(const Json& item, const char* key);
bool whole_in(const Json& v, long long lo, long long hi);

}  // namespace ambrel
