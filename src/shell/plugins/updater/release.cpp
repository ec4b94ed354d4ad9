/*
 * Helpers for choosing and reporting an update. Release versions are ordered by semantic-version
 * precedence, with build metadata as a tie-breaker, and that order decides whether to offer a
 * release. The endpoint's placeholders are filled from the current version and Platform.
 * choose_archive picks the URL and signature from a ReleaseManifest, and update_record builds the
 * JSON record describing a pending update.
 */
#include "shell/plugins/updater/release.h"

#include "shell/plugins/updater/errors.h"

#include <algorithm>

namespace kadenza::updater {

namespace {

    bool all_digits(std::string const& s)
    {
        return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
    }

    // Build identifiers may carry leading zeros: 0 < 00 < 1 < 01 < 2 < 10. Numbers rank below words.
    std::strong_ordering compare_build_identifier(std::string const& a, std::string const& b)
    {
        // An identifier counts as numeric only if it is non-empty and all ASCII digits.
        bool a_numeric = all_digits(a);
        bool b_numeric = all_digits(b);
        if (a_numeric && b_numeric) {
            // Drops leading zeros; an all-zero identifier strips to an empty view.
            auto strip = [](std::string const& s) { return std::string_view(s).substr(std::min(s.find_first_not_of('0'), s.size())); };
            auto av = strip(a);
            auto bv = strip(b);
            // After stripping, a longer number is larger, so "007" < "10" because "7" is shorter
            // than "10".
            if (av.size() != bv.size())
                return av.size() <=> bv.size();
            if (auto c = av.compare(bv) <=> 0; c != 0)
                return c;
            // Numerically equal identifiers are ordered by their original length, so "1" < "01".
            return a.size() <=> b.size();
        }
        if (a_numeric)
            return std::strong_ordering::less;
        if (b_numeric)
            return std::strong_ordering::greater;
        return a.compare(b) <=> 0;
    }

    // Compares identifier by identifier. If one list is a prefix of the other, the shorter list
    // ranks lower.
    std::strong_ordering compare_build(std::vector<std::string> const& a, std::vector<std::string> const& b)
    {
        std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i)
            if (auto c = compare_build_identifier(a[i], b[i]); c != 0)
                return c;
        return a.size() <=> b.size();
    }

    void replace_all(std::string& text, std::string_view from, std::string_view to)
    {
        // The search resumes after the inserted text, so a replacement that contains `from` is not
        // expanded again.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    // Only '"' and '\' are escaped; every other character is copied as it is.
    std::string debug_quoted(std::string_view text)
    {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }

}

// The five listed kinds map to themselves, and anything else maps to "app".
std::string_view bundle_type_for(std::string_view package_kind)
{
    for (std::string_view other : { "deb", "rpm", "appimage", "msi", "nsis" })
        if (package_kind == other)
            return other;
    return "app";
}

// Precedence decides first. Build metadata only breaks ties, so "1.0.0+1" < "1.0.0+2".
std::strong_ordering compare_release_versions(SemanticVersion const& a, SemanticVersion const& b)
{
    if (auto c = compare_precedence(a, b); c != 0)
        return c;
    return compare_build(a.build, b.build);
}

bool should_offer(SemanticVersion const& current, SemanticVersion const& release, bool allow_downgrades)
{
    auto order = compare_release_versions(release, current);
    // With downgrades allowed, any release that is not exactly equal is offered, even one
    // differing only in build metadata.
    return allow_downgrades ? order != 0 : order > 0;
}

std::string encode_version_for_path(SemanticVersion const& version)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : version.to_string()) {
        auto c = static_cast<unsigned char>(ch);
        // Percent-encodes control characters, DEL, '+' and every non-ASCII byte, so "1.0.0+b"
        // becomes "1.0.0%2Bb".
        if (c < 0x20 || c == 0x7f || c == '+' || c > 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
    }
    return out;
}

std::expected<Url, std::string> expand_endpoint(Url const& endpoint, SemanticVersion const& current, Platform const& platform)
{
    // The placeholders are replaced in the Url's text form, and the result is parsed again so a
    // malformed expansion fails.
    std::string text = endpoint.to_string();
    std::string version = encode_version_for_path(current);
    // The parsed form has the path's braces encoded; a query or host may still hold them plain.
    std::pair<std::string_view, std::string_view> const replacements[] = {
        { "%7B%7Bcurrent_version%7D%7D", version },
        { "%7B%7Btarget%7D%7D", platform.target },
        { "%7B%7Barch%7D%7D", platform.arch },
        { "%7B%7Bbundle_type%7D%7D", platform.bundle_type },
        { "{{current_version}}", version },
        { "{{target}}", platform.target },
        { "{{arch}}", platform.arch },
        { "{{bundle_type}}", platform.bundle_type },
    };
    for (auto [from, to] : replacements)
        replace_all(text, from, to);
    return Url::parse(text);
}

// An explicit target key is the only key tried. Otherwise, "target-arch-bundle_type" is tried
// first, then "target-arch", e.g. "linux-x86_64-appimage" and then "linux-x86_64".
std::expected<ReleaseArchive, std::string> choose_archive(
    ReleaseManifest const& manifest, Platform const& platform, std::optional<std::string> const& target_key)
{
    std::vector<std::string> keys;
    if (target_key)
        keys.push_back(*target_key);
    else
        keys = { platform.target + "-" + platform.arch + "-" + platform.bundle_type, platform.target + "-" + platform.arch };

    // With no platforms map, the top-level pair is returned and the keys are never looked up.
    if (!manifest.platforms) // read() made sure the top-level pair is there
        return ReleaseArchive { *manifest.url, *manifest.signature };

    for (auto const& key : keys) {
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end())
            return ReleaseArchive { it->second.url, it->second.signature };
    }
    if (target_key)
        return std::unexpected(errors::platform_not_found(*target_key));
    // Lists every key tried, each quoted, inside brackets, e.g. ["a-b-c", "a-b"].
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i)
        list += (i ? ", " : "") + debug_quoted(keys[i]);
    return std::unexpected(errors::fallback_platforms_not_found(list + "]"));
}

// ordered_json keeps the keys in insertion order. A missing date or missing notes becomes JSON
// null, and a date that cannot be formatted fails the whole record.
std::expected<nlohmann::ordered_json, std::string> update_record(std::uint32_t rid, PendingUpdate const& update)
{
    nlohmann::ordered_json date = nullptr;
    if (update.date) {
        auto text = update.date->format();
        if (!text)
            return std::unexpected(std::string(errors::kFormatDate));
        date = *text;
    }
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["rid"] = rid;
    record["currentVersion"] = update.current_version.to_string();
    record["version"] = update.version.to_string();
    record["date"] = std::move(date);
    record["body"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json(nullptr);
    record["rawJson"] = nlohmann::ordered_json(update.raw_json);
    return record;
}

}
