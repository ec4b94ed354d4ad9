#pragma once
// JSON from outside the process (update manifests, the page's call arguments) read with a fixed
// bound on nesting. The bound is enforced while the text is read, before any tree exists, so a
// hostile text can never become a tree deep enough for a recursive copy, comparison or dump of
// it to exhaust the stack.

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kadenza {

// Arrays and objects inside one another, the outermost counted as one. Far above anything a
// manifest or a call's arguments need, far below what a thread's stack holds.
inline constexpr int kMaxJsonDepth = 512;

enum class JsonRefusal {
    Malformed, // not JSON
    TooDeep, // nested deeper than kMaxJsonDepth
};

std::expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text);

}
