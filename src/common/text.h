#pragma once
// Text checks and decodings shared by the URL-facing parts of the shell.

#include <string>
#include <string_view>

namespace kadenza {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each byte that belongs to no well-formed UTF-8 sequence written as "\xNN" and each
// backslash doubled, so that two different byte strings never read the same.
std::string escape_non_utf8(std::string_view text);

// The same for a log line, and control characters too (C0, DEL and C1, in lower-case digits), so that
// no text written into it can begin a line of its own or speak to the terminal.
std::string escape_for_log(std::string_view text);

// "%XX" escapes decoded to bytes; a "%" that starts no escape stays as it is.
std::string percent_decode(std::string_view text);

}
