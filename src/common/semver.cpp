/*
 * Parses, prints and orders semantic versions by consuming a string_view from front to back.
 * parse_number and expect_dot read the major.minor.patch core, then parse_identifiers reads the
 * pre-release list after '-' and the build list after '+'. Each helper shrinks the shared `rest`
 * view only on success and returns an error naming the first bad byte through describe. to_string
 * rebuilds the text from the stored fields, and compare_precedence orders by the core numbers and
 * then the pre-release identifiers, leaving build metadata out.
 */
#include "common/semver.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace kadenza {

namespace {

    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

    bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

    // Printable ASCII is quoted as itself; control bytes, DEL and every byte of 0x80 or above are
    // shown in lower-case hex, so '\n' gives "byte 0x0a" and an error message never carries a raw
    // non-ASCII byte.
    std::string describe(char c)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || static_cast<unsigned char>(c) > 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            return std::string("byte 0x") + hex;
        }
        return std::string("character '") + c + "'";
    }

    // One of the three numbers of the version core. Leading zeros are not allowed, and the value must
    // fit 64 bits.
    std::expected<std::uint64_t, std::string> parse_number(std::string_view& rest, char const* what)
    {
        if (rest.empty())
            return std::unexpected("unexpected end of input while parsing " + std::string(what) + " version number");
        if (!is_digit(rest.front()))
            return std::unexpected("unexpected " + describe(rest.front()) + " while parsing " + what + " version number");
        std::size_t length = 0;
        // The number is the whole run of leading digits, and the first non-digit is left in `rest`
        // for the caller to check; "12a" yields 12 with "a" still pending.
        while (length < rest.size() && is_digit(rest[length]))
            ++length;
        // A lone "0" is accepted, while "00" or "012" is rejected before any conversion.
        if (length > 1 && rest.front() == '0')
            return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + length, value);
        // from_chars reports out of range for 18446744073709551616 (2^64), which is one more than
        // the largest uint64.
        if (error != std::errc {} || end != rest.data() + length)
            return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
        rest.remove_prefix(length);
        return value;
    }

    std::expected<void, std::string> expect_dot(std::string_view& rest, char const* after)
    {
        if (rest.empty())
            return std::unexpected("unexpected end of input while parsing " + std::string(after) + " version number");
        if (rest.front() != '.')
            return std::unexpected("unexpected " + describe(rest.front()) + " after " + after + " version number, expected '.'");
        rest.remove_prefix(1);
        return {};
    }

    // Dot-separated identifiers up to `stop` (or the end). Pre-release numbers may not have leading zeros;
    // build metadata may.
    std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view& rest, char stop, bool pre_release)
    {
        char const* what = pre_release ? "pre-release identifier" : "build metadata";
        std::vector<std::string> identifiers;
        while (true) {
            std::size_t length = 0;
            while (length < rest.size() && is_identifier_char(rest[length]))
                ++length;
            std::string_view identifier = rest.substr(0, length);
            // When a segment is empty, the byte that stopped the scan decides the message: a
            // separator or the end gives the empty-segment error, as for "1.0.0-" or "1.0.0-a..b",
            // and any other byte is named, as in "1.0.0-!".
            if (identifier.empty()) {
                if (length < rest.size() && rest[length] != '.' && rest[length] != stop)
                    return std::unexpected("unexpected " + describe(rest[length]) + " while parsing " + what);
                return std::unexpected("empty identifier segment in " + std::string(what));
            }
            // Only all-digit pre-release identifiers are checked, so "01" fails while "0", "0a"
            // and build metadata "001" pass.
            if (pre_release && identifier.size() > 1 && identifier.front() == '0' && all_digits(identifier))
                return std::unexpected(std::string("invalid leading zero in pre-release identifier"));
            identifiers.emplace_back(identifier);
            rest.remove_prefix(length);
            if (rest.empty())
                return identifiers;
            if (rest.front() == '.') {
                rest.remove_prefix(1);
                continue;
            }
            // For build metadata the stop is '\0', so the list normally ends only at the end of
            // the text, and parse rejects whatever is left over.
            if (rest.front() == stop)
                return identifiers;
            return std::unexpected("unexpected " + describe(rest.front()) + " while parsing " + what);
        }
    }

    // Numeric identifiers compare by value and rank below alphanumeric ones; alphanumeric ones compare
    // in ASCII order.
    std::strong_ordering compare_pre_release_identifier(std::string const& a, std::string const& b)
    {
        bool a_numeric = all_digits(a);
        bool b_numeric = all_digits(b);
        // With no leading zeros, a longer digit string is the larger number, so lengths are
        // compared first and then the digits, with no limit on size: "9" comes before "10" because
        // 1 < 2.
        if (a_numeric && b_numeric) {
            if (a.size() != b.size())
                return a.size() <=> b.size();
            return a.compare(b) <=> 0;
        }
        if (a_numeric)
            return std::strong_ordering::less;
        if (b_numeric)
            return std::strong_ordering::greater;
        // Alphanumeric identifiers compare byte by byte through std::string::compare, so "alpha" <
        // "beta" and "RC" < "rc".
        return a.compare(b) <=> 0;
    }

    std::string join(std::vector<std::string> const& parts)
    {
        std::string text;
        for (auto const& part : parts) {
            if (!text.empty())
                text += '.';
            text += part;
        }
        return text;
    }

}

// The steps run in the order semver requires: three numbers joined by dots, then an optional '-'
// list, then an optional '+' list, with nothing allowed afterwards.
std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text)
{
    if (text.empty())
        return std::unexpected(std::string("empty string, expected a semver version"));

    SemanticVersion version;
    std::string_view rest = text;
    auto major = parse_number(rest, "major");
    if (!major)
        return std::unexpected(major.error());
    if (auto dot = expect_dot(rest, "major"); !dot)
        return std::unexpected(dot.error());
    auto minor = parse_number(rest, "minor");
    if (!minor)
        return std::unexpected(minor.error());
    if (auto dot = expect_dot(rest, "minor"); !dot)
        return std::unexpected(dot.error());
    auto patch = parse_number(rest, "patch");
    if (!patch)
        return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;

    // A '+' without a '-' skips this block, so "1.0.0+b" has build metadata but no pre-release.
    if (!rest.empty() && rest.front() == '-') {
        rest.remove_prefix(1);
        auto pre = parse_identifiers(rest, '+', true);
        if (!pre)
            return std::unexpected(pre.error());
        version.pre_release = std::move(*pre);
    }
    if (!rest.empty() && rest.front() == '+') {
        rest.remove_prefix(1);
        auto build = parse_identifiers(rest, '\0', false);
        if (!build)
            return std::unexpected(build.error());
        version.build = std::move(*build);
    }
    if (!rest.empty())
        return std::unexpected("unexpected " + describe(rest.front()) + " after patch version number");
    return version;
}

std::string SemanticVersion::core_string() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string SemanticVersion::to_string() const
{
    std::string text = core_string();
    // Identifiers are stored as their original text, so parsing "1.0.0-rc.1+b5" and printing it
    // gives back the same string.
    if (!pre_release.empty())
        text += "-" + join(pre_release);
    if (!build.empty())
        text += "+" + join(build);
    return text;
}

std::strong_ordering compare_precedence(SemanticVersion const& a, SemanticVersion const& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A release ranks above its own pre-releases.
    if (a.pre_release.empty() && b.pre_release.empty())
        return std::strong_ordering::equal;
    // A version without a pre-release ranks above the same core with one, so "1.0.0" >
    // "1.0.0-rc.1".
    if (a.pre_release.empty())
        return std::strong_ordering::greater;
    if (b.pre_release.empty())
        return std::strong_ordering::less;
    std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i)
        if (auto c = compare_pre_release_identifier(a.pre_release[i], b.pre_release[i]); c != 0)
            return c;
    // When all shared identifiers match, the longer list ranks higher, so "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

}
