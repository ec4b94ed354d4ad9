// Glob patterns over whole labels and addresses: "*" matches any run of characters, "?" one
// character, "[...]" one character of a class ("[!...]" or "[^...]" one outside it, "a-z" a
// range; a "]" right after the opening bracket is a member). "\" takes the next character
// literally. Everything else matches itself, so "main" matches only "main". Characters are
// UTF-8 code points; a byte that is not valid UTF-8 is a character of its own.
#pragma once

#include <string_view>

namespace kadenza::shell {

// False for a pattern with an unclosed "[" or a trailing "\".
bool glob_is_valid(std::string_view pattern);

// Whole-text match. An invalid pattern matches nothing.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kadenza::shell
