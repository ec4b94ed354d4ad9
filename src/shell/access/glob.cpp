#include "shell/access/glob.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kadenza::shell {

namespace {

// Invalid bytes become values above the Unicode range, so they equal only themselves.
constexpr char32_t kInvalidByteBase = 0x110000;

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1, value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (next & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF.
        if (valid && ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
                      (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF))
            valid = false;
        if (!valid) {
            out.push_back(kInvalidByteBase + lead);
            ++i;
            continue;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

using Chars = std::vector<char32_t>;

// Position just past the class that opens at `open`, or nothing when it never closes.
std::optional<std::size_t> class_end(const Chars& p, std::size_t open) {
    std::size_t i = open + 1;
    if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) ++i;
    if (i < p.size() && p[i] == U']') ++i;
    for (; i < p.size(); ++i) {
        if (p[i] == U'\\') {
            ++i;
            continue;
        }
        if (p[i] == U']') return i + 1;
    }
    return std::nullopt;
}

bool class_matches(const Chars& p, std::size_t open, std::size_t end, char32_t c) {
    const std::size_t close = end - 1;  // the closing "]"
    std::size_t i = open + 1;
    bool negated = false;
    if (p[i] == U'!' || p[i] == U'^') negated = true, ++i;
    bool found = false;
    while (i < close) {
        char32_t low = p[i];
        if (low == U'\\') low = p[++i];
        ++i;
        char32_t high = low;
        // A "-" right before the closing bracket is a member, not a range.
        if (i + 1 < close && p[i] == U'-') {
            high = p[i + 1];
            i += 2;
            if (high == U'\\') high = p[i++];
        }
        if (low <= c && c <= high) found = true;
    }
    return found != negated;
}

bool validate(const Chars& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == U'\\') {
            if (i + 1 == p.size()) return false;
            ++i;
        } else if (p[i] == U'[') {
            auto end = class_end(p, i);
            if (!end) return false;
            i = *end - 1;
        }
    }
    return true;
}

// One step of the pattern at `pi` against character `c`; `next` receives the pattern position
// after the step.
bool step_matches(const Chars& p, std::size_t pi, char32_t c, std::size_t& next) {
    if (p[pi] == U'?') {
        next = pi + 1;
        return true;
    }
    if (p[pi] == U'[') {
        const std::size_t end = *class_end(p, pi);
        next = end;
        return class_matches(p, pi, end, c);
    }
    if (p[pi] == U'\\') {
        next = pi + 2;
        return p[pi + 1] == c;
    }
    next = pi + 1;
    return p[pi] == c;
}

}  // namespace

bool glob_is_valid(std::string_view pattern) { return validate(decode_utf8(pattern)); }

bool glob_match(std::string_view pattern, std::string_view text) {
    const Chars p = decode_utf8(pattern);
    if (!validate(p)) return false;
    const Chars t = decode_utf8(text);

    // Greedy with one backtrack point: the last "*" seen and where its run ends in the text.
    std::size_t pi = 0, ti = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            star_p = ++pi;
            star_t = ti;
            continue;
        }
        std::size_t next = 0;
        if (pi < p.size() && step_matches(p, pi, t[ti], next)) {
            pi = next;
            ++ti;
            continue;
        }
        if (!star_p) return false;
        pi = *star_p;
        ti = ++star_t;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

}  // namespace kadenza::shell
