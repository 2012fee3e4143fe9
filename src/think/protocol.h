// The helper's pipe protocol: each request is one JSON line, each answer one JSON line.
//   {"op": "chat", "messages": [{"role": ..., "content": ...}, ...], "max_tokens": N, "ms": LIMIT}
//   {"op": "complete", "tokens": [ids...], "max_tokens": N}      (a raw prompt, for checks)
//   {"op": "encode", "text": "..."}
// answered {"ok": true, "text": ..., "tokens": [...], "ms": M, "prompt_tokens": P, "stopped": bool,
// "timed_out": bool} (encode: "tokens" alone), or {"ok": false, "error": "..."}.
#pragma once

#include <functional>
#include <iosfwd>

#include "core/json.h"

namespace ambrel::think {

inline constexpr std::size_t MAX_LINE = 4u << 20;  // bytes of one request
inline constexpr int MAX_TOKENS = 2048;            // answer tokens one request may ask for

// Answers one request (already parsed and checked to be an object with a text "op"); throws
// std::exception for a request it cannot answer.
using Handler = std::function<Json(const Json& request)>;

// Answers requests from `in` on `out` until the input ends. A line that is too long or not a JSON
// object gets an error answer and the loop goes on. Returns the number of lines answered.
std::size_t serve(std::istream& in, std::ostream& out, const Handler& handler);

}  // namespace ambrel::think
