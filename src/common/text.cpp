/*
 * Checks and rewrites byte strings against well-formed UTF-8. utf8_sequence_length is the shared
 * step: it measures one valid sequence at a position. is_valid_utf8 walks the text by those
 * lengths, and escape_bytes copies valid sequences through while writing other bytes as "\xNN".
 * The two public escapers differ only in the case of the hex digits and whether control characters
 * are escaped. percent_decode is separate and turns "%XX" into bytes.
 */
#include "common/text.h"

#include <algorithm>

namespace kadenza {

namespace {

// The -1 result for non-hex characters lets percent_decode keep a "%" that starts no escape.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at `at`; 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    // The lead byte narrows this range: E0 allows A0–BF, ED allows 80–9F, F0 allows 90–BF and F4
    // allows 80–8F, so E0 80 80 fails because 80 < A0.
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead < 0x80)
        return 1;
    // Lead bytes C0 and C1, continuation bytes 80–BF used as leads, and F5–FF all fall to the
    // final else and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, which keeps the reads of text[at
    // + 1] and later bytes in bounds.
    if (at + length > text.size())
        return 0;
    auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[at + k]);
        if (next < 0x80 || next > 0xBF)
            return 0;
    }
    return length;
}

}

bool is_valid_utf8(std::string_view text)
{
    // Every accepted length is at least 1, so the loop always moves forward, and empty text counts
    // as valid.
    for (std::size_t i = 0; i < text.size();) {
        auto length = utf8_sequence_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

namespace {

// Writes `text` with each byte of no well-formed UTF-8 sequence (and, with `controls`, of each C0
// control, DEL and C1 control) as "\xNN" in the digits `hex`, and each backslash doubled.
std::string escape_bytes(std::string_view text, char const* hex, bool controls)
{
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        // The high nibble comes first, so byte 0xAB becomes "\xAB" or "\xab" depending on the
        // digit table.
        out += hex[byte >> 4];
        out += hex[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        // Backslashes are doubled before anything else, so input that literally reads "\x41" comes
        // out as "\\x41" and cannot match an escaped byte.
        if (text[i] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        auto length = utf8_sequence_length(text, i);
        auto lead = static_cast<unsigned char>(text[i]);
        bool control = controls
            && ((length == 1 && (lead < 0x20 || lead == 0x7F))
                || (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0));
        if (length == 0 || control) {
            // An invalid byte is escaped alone and the scan restarts at the next byte, while a
            // control's bytes are all escaped, so C2 85 becomes "\xc2\x85".
            std::size_t escaped = std::max<std::size_t>(length, 1);
            for (std::size_t k = 0; k < escaped; ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += escaped;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}

std::string escape_non_utf8(std::string_view text) { return escape_bytes(text, "0123456789ABCDEF", false); }

std::string escape_for_log(std::string_view text) { return escape_bytes(text, "0123456789abcdef", true); }

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text, so a "%4" at the very end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit(text[i + 1]);
            int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For example "%2F" becomes '/'; '+' is left as '+', not turned into a space.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}
