// The offline text rules, applied in this order to the local engine's words:
//   cleanup(raw) -> lists(text) -> apply_replacements(text, rules)
// Pure functions: no state, no I/O, safe from any thread, any input (broken UTF-8 is repaired).
#pragma once

#include "textrules/cleanup.h"
#include "textrules/lists.h"
#include "textrules/replace.h"
