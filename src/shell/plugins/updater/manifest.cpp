/*
 * Turns the update server's JSON answer into a ReleaseManifest, and reads and writes the RFC 3339
 * times inside it. ReleaseManifest::read checks fields in a fixed order: the version (or `name`),
 * the optional notes and pub_date, then either a `platforms` map or a top-level url and signature.
 * It stops at the first bad field, with a message in the wording that invalid_type produces.
 * Rfc3339Time::parse moves a string_view cursor forward through small take_* helpers, which
 * advance it only on success. The whole input object is kept in `raw`.
 */
#include "shell/plugins/updater/manifest.h"

#include "shell/plugins/updater/errors.h"

#include <cstdio>

namespace kadenza::updater {

namespace {

    using nlohmann::json;

    // Every parse failure starts with the same prefix, so callers only pass the specific reason.
    std::unexpected<std::string> date_error(std::string_view what)
    {
        return std::unexpected("invalid RFC 3339 date-time: " + std::string(what));
    }

    // Needs exactly `count` ASCII digits at the front. On success it stores their value and
    // consumes them, so "12ab" with count 2 yields 12 and leaves "ab". On failure `rest` is left
    // unchanged, but `value` may already be partly written.
    bool take_digits(std::string_view& rest, std::size_t count, int& value)
    {
        // A short input fails before any digit is examined.
        if (rest.size() < count)
            return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (rest[i] < '0' || rest[i] > '9')
                return false;
            // Builds the number left to right, one decimal place per digit.
            value = value * 10 + (rest[i] - '0');
        }
        // The cursor moves only after all the digits have been checked.
        rest.remove_prefix(count);
        return true;
    }

    // Consumes one character if it is one of `allowed`; passing "Tt" or "Zz" makes a match
    // case-insensitive. An empty `rest` never matches.
    bool take_char(std::string_view& rest, std::string_view allowed)
    {
        if (rest.empty() || allowed.find(rest.front()) == std::string_view::npos)
            return false;
        rest.remove_prefix(1);
        return true;
    }

    // Gregorian rule: centuries are leap years only when divisible by 400.
    bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

    // Expects month in 1..12, because it indexes the table with month - 1; parse checks that range
    // before calling this.
    int days_in_month(int year, int month)
    {
        static constexpr int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        // February has 29 days only in a leap year; every other month comes from the table.
        return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
    }

    // Zero-pads to at least two digits, so 5 becomes "05"; used for the offset's hours and
    // minutes.
    std::string two(int value)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%02d", value);
        return buffer;
    }

    // A missing key and a JSON null both count as absent and leave `error` alone. Any other
    // non-string sets `error` and also returns nullopt, so callers must test `error`, not the
    // result. `error` is never cleared here, so callers must pass it in empty.
    std::optional<std::string> optional_text(json const& object, char const* key, std::string& error)
    {
        auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string()) {
            error = invalid_type(*it, "a string");
            return std::nullopt;
        }
        return it->get<std::string>();
    }

    // Any error from Url::parse is passed through unchanged.
    std::expected<Url, std::string> read_url(json const& value)
    {
        if (!value.is_string())
            return std::unexpected(invalid_type(value, "a URL string"));
        return Url::parse(value.get<std::string>());
    }

    // Both keys must be present before either value is checked. The errors come in this order:
    // missing url, missing signature, bad url, non-string signature. A null url counts as present
    // and then fails in read_url.
    std::expected<ReleasePlatformEntry, std::string> read_platform_entry(json const& value)
    {
        if (!value.is_object())
            return std::unexpected(invalid_type(value, "a platform entry object"));
        auto url = value.find("url");
        if (url == value.end())
            return std::unexpected(std::string("missing field `url`"));
        auto signature = value.find("signature");
        if (signature == value.end())
            return std::unexpected(std::string("missing field `signature`"));
        auto parsed = read_url(*url);
        if (!parsed)
            return std::unexpected(parsed.error());
        if (!signature->is_string())
            return std::unexpected(invalid_type(*signature, "a string"));
        return ReleasePlatformEntry { std::move(*parsed), signature->get<std::string>() };
    }

}

// The string case uses dump(), so the found value appears with its JSON quotes and escapes.
// Objects and every kind not listed fall to "map".
std::string invalid_type(json const& value, std::string_view expected)
{
    std::string found;
    switch (value.type()) {
    case json::value_t::null:
        found = "null";
        break;
    case json::value_t::boolean:
        found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        found = "integer `" + value.dump() + "`";
        break;
    case json::value_t::number_float:
        found = "floating point `" + value.dump() + "`";
        break;
    case json::value_t::string:
        // dump() already adds the surrounding quotes, so none are added here.
        found = "string " + value.dump();
        break;
    case json::value_t::array:
        found = "sequence";
        break;
    default:
        found = "map";
        break;
    }
    return "invalid type: " + found + ", expected " + std::string(expected);
}

// The date is checked fully, including the day against that year's month length, before the time
// is read. Hours must be 0..23, minutes and seconds 0..59. An optional fraction follows, then a
// mandatory 'Z' or ±hh:mm. Nothing may follow the offset.
std::expected<Rfc3339Time, std::string> Rfc3339Time::parse(std::string_view rest)
{
    Rfc3339Time t;
    if (!take_digits(rest, 4, t.year) || !take_char(rest, "-"))
        return date_error("the year is not four digits followed by '-'");
    if (!take_digits(rest, 2, t.month) || !take_char(rest, "-"))
        return date_error("the month is not two digits followed by '-'");
    if (t.month < 1 || t.month > 12)
        return date_error("month out of range");
    if (!take_digits(rest, 2, t.day))
        return date_error("the day is not two digits");
    // Checking the day uses the already-parsed year, so day 29 of month 2 is accepted only in a
    // leap year.
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
        return date_error("day out of range");
    if (!take_char(rest, "Tt"))
        return date_error("expected 'T' between date and time");
    if (!take_digits(rest, 2, t.hour) || !take_char(rest, ":"))
        return date_error("the hour is not two digits followed by ':'");
    if (!take_digits(rest, 2, t.minute) || !take_char(rest, ":"))
        return date_error("the minute is not two digits followed by ':'");
    if (!take_digits(rest, 2, t.second))
        return date_error("the second is not two digits");
    if (t.hour > 23)
        return date_error("hour out of range");
    if (t.minute > 59)
        return date_error("minute out of range");
    if (t.second > 59)
        return date_error("second out of range");
    // The fraction keeps its first nine digits as nanoseconds; later digits are consumed and
    // dropped.
    if (take_char(rest, ".")) {
        std::size_t digits = 0;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            // Past nanoseconds the digits cannot change what we keep.
            if (digits < 9)
                t.nanosecond = t.nanosecond * 10 + static_cast<std::uint32_t>(rest.front() - '0');
            ++digits;
            rest.remove_prefix(1);
        }
        if (digits == 0)
            return date_error("expected digits after '.'");
        // Scales short fractions up to nanoseconds: ".5" reads one digit, giving 5, then is
        // multiplied by ten eight times to give 500000000.
        for (std::size_t i = digits; i < 9; ++i)
            t.nanosecond *= 10;
    }
    if (take_char(rest, "Zz")) {
        t.offset_minutes = 0;
    } else if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        // "+05:30" gives 330 and "-05:30" gives -330. "-00:00" gives 0, the same as 'Z'.
        int sign = rest.front() == '-' ? -1 : 1;
        rest.remove_prefix(1);
        int hours = 0, minutes = 0;
        if (!take_digits(rest, 2, hours) || !take_char(rest, ":") || !take_digits(rest, 2, minutes))
            return date_error("the offset is not written as +hh:mm or -hh:mm");
        // Offsets are limited to under 24 hours either way, which matches the bounds format()
        // accepts.
        if (hours > 23 || minutes > 59)
            return date_error("offset out of range");
        t.offset_minutes = sign * (hours * 60 + minutes);
    } else {
        return date_error("expected 'Z' or a UTC offset");
    }
    // Text after the offset makes the whole time invalid instead of being ignored.
    if (!rest.empty())
        return date_error("unexpected text after the offset");
    return t;
}

// Only fields that would not fit the fixed-width output are checked here: year, offset and
// nanosecond. Month, day and the time-of-day fields are printed as they are.
std::expected<std::string, std::string> Rfc3339Time::format() const
{
    if (year < 0 || year > 9999 || offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60 || nanosecond > 999'999'999)
        return std::unexpected(std::string(errors::kFormatDate));
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    std::string text = date;
    if (nanosecond != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%09u", nanosecond);
        std::string digits = fraction;
        // The loop is bounded: nanosecond is nonzero here, so at least one nonzero digit remains.
        // 120000000 prints as "120000000" and is trimmed to ".12".
        while (digits.back() == '0')
            digits.pop_back();
        text += "." + digits;
    }
    if (offset_minutes == 0)
        return text + "Z";
    // Hours and minutes come from the absolute value, with the sign written separately. -330
    // becomes "-05:30".
    int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return text + (offset_minutes < 0 ? "-" : "+") + two(magnitude / 60) + ":" + two(magnitude % 60);
}

// Takes the JSON by value so it can be moved into `raw` at the end. Keys it does not use are
// ignored, but every key it reads must have the right type.
std::expected<ReleaseManifest, std::string> ReleaseManifest::read(json value)
{
    if (!value.is_object())
        return std::unexpected(invalid_type(value, "a release manifest object"));

    ReleaseManifest manifest;

    auto version = value.find("version");
    // `name` is consulted only when `version` is missing entirely. A `version` of null is reported
    // as the wrong type.
    if (version == value.end())
        version = value.find("name");
    if (version == value.end())
        return std::unexpected(std::string("missing field `version`"));
    if (!version->is_string())
        return std::unexpected(invalid_type(*version, "a semantic version string"));
    // Tags are often written "v1.2.3"; only lower-case "v"s are taken off.
    std::string_view version_text = version->get_ref<std::string const&>();
    // Strips every leading 'v', so "vv1.0.0" parses as "1.0.0".
    while (!version_text.empty() && version_text.front() == 'v')
        version_text.remove_prefix(1);
    auto parsed_version = SemanticVersion::parse(version_text);
    if (!parsed_version)
        return std::unexpected(parsed_version.error());
    manifest.version = std::move(*parsed_version);

    std::string error;
    manifest.notes = optional_text(value, "notes", error);
    if (!error.empty())
        return std::unexpected(error);
    // pub_date is validated as RFC 3339 here, so a malformed date rejects the whole manifest.
    auto pub_date = optional_text(value, "pub_date", error);
    if (!error.empty())
        return std::unexpected(error);
    if (pub_date) {
        auto parsed = Rfc3339Time::parse(*pub_date);
        if (!parsed)
            return std::unexpected(parsed.error());
        manifest.pub_date = *parsed;
    }

    // A null `platforms` is treated as absent, which then makes the top-level url and signature
    // required.
    if (auto platforms = value.find("platforms"); platforms != value.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return std::unexpected(invalid_type(*platforms, "a map of platform entries"));
        std::map<std::string, ReleasePlatformEntry> entries;
        // One bad entry rejects the whole manifest; entries are not skipped.
        for (auto const& [key, entry] : platforms->items()) {
            auto parsed = read_platform_entry(entry);
            if (!parsed)
                return std::unexpected(parsed.error());
            entries.emplace(key, std::move(*parsed));
        }
        manifest.platforms = std::move(entries);
    }

    // A null url counts as absent, the same as for the text fields.
    if (auto url = value.find("url"); url != value.end() && !url->is_null()) {
        auto parsed = read_url(*url);
        if (!parsed)
            return std::unexpected(parsed.error());
        manifest.url = std::move(*parsed);
    }
    manifest.signature = optional_text(value, "signature", error);
    if (!error.empty())
        return std::unexpected(error);

    // With a `platforms` map present, the top-level pair is optional. Without one, both must be
    // there, and url is checked before signature.
    if (!manifest.platforms) {
        if (!manifest.url)
            return std::unexpected(std::string(errors::kUrlNotSet));
        if (!manifest.signature)
            return std::unexpected(std::string(errors::kSignatureNotSet));
    }
    // Kept as parsed, moved rather than copied.
    manifest.raw = std::move(value);
    return manifest;
}

}
