#pragma once
// The release manifest that the update server answers, and the RFC 3339 times it carries. Reading is
// strict about the fields it uses and ignores every other key.

#include "common/semver.h"
#include "shell/plugins/updater/url.h"

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kadenza::updater {

// A point in time with the UTC offset it was written with.
struct Rfc3339Time {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0; // east of UTC

    static std::expected<Rfc3339Time, std::string> parse(std::string_view text);
    // Upper-case "T", "Z" for a zero offset, fractional seconds only when present (without trailing
    // zeros). Fails only for values no RFC 3339 text can hold.
    std::expected<std::string, std::string> format() const;
};

struct ReleasePlatformEntry {
    Url url;
    std::string signature;
};

struct ReleaseManifest {
    SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<Rfc3339Time> pub_date;
    std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
    // Top-level address and signature; required (and used) only when `platforms` is absent.
    std::optional<Url> url;
    std::optional<std::string> signature;
    nlohmann::json raw;

    static std::expected<ReleaseManifest, std::string> read(nlohmann::json json);
};

// The JSON reader's wording for a value of the wrong kind ("invalid type: integer `3`, expected a string").
std::string invalid_type(nlohmann::json const& value, std::string_view expected);

}
