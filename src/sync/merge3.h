// The three-way merge of the account's lists: the server's copy, plus what was added here,
// minus what was removed here.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"

namespace ambrel {

// The names of the three lists the merge works on.
const std::vector<std::string>& MERGED_LISTS();

// One list: c the server's current copy, l this PC's, b the last confirmed copy.
Json merge_list(const std::string& name, const Json& c, const Json& l, const Json& b);
// All three lists of objects holding "dictionary", "rules", "instructions" (missing lists are empty).
Json merge3(const Json& current, const Json& local, const Json& base);
// Copies of the three lists (missing or malformed ones as empty lists).
Json lists_of(const Json& source);
bool same_lists(const Json& a, const Json& b);

}  // namespace ambrel
