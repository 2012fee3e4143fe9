// The offline text rules, applied in this order to the local engine's words:
//   cleanup(raw) -> lists(text) -> apply_replacements(text, rules)
// lists lays out spoken labels, inline numbers and spoken list requests (requested), then the
// markers the lead-in line asks for (as_asked).
// Pure functions: no state, no I/O, safe from any thread, any input (broken UTF-8 is repaired).
#pragma once

#include "textrules/cleanup.h"
#include "textrules/lists.h"
#include "textrules/replace.h"
#include "textrules/requested.h"
