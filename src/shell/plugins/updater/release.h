#pragma once
// Deciding about a release: where to ask (endpoint expansion), which archive serves this machine
// (platform keys), whether to offer it (version order), and what a check keeps and answers.

#include "common/semver.h"
#include "shell/plugins/updater/manifest.h"
#include "shell/plugins/updater/url.h"

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kadenza::updater {

// The package kind this build was made as. Kinds of other systems aside, a build is an "app" bundle.
inline constexpr std::string_view kBuildPackageKind = "app";
std::string_view bundle_type_for(std::string_view package_kind);

struct Platform {
    std::string target = "darwin";
    std::string arch = "x86_64";
    std::string bundle_type = std::string(bundle_type_for(kBuildPackageKind));
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What every request of one check (and the downloads after it) is sent with.
struct RequestSettings {
    HeaderList headers; // as given, without the Accept header a check adds
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> proxy; // serialised URL
};

struct PendingUpdate {
    SemanticVersion current_version;
    SemanticVersion version;
    std::optional<Rfc3339Time> date;
    std::optional<std::string> notes;
    Url download_url;
    std::string signature;
    nlohmann::json raw_json;
    RequestSettings request;
    std::filesystem::path bundle_path;
    // The running executable's path inside the bundle, which the release must hold. None when the
    // executable lies in no application bundle: then no install may replace `bundle_path`, a folder
    // that holds other programs too.
    std::optional<std::filesystem::path> executable;
};

// Release order: semver precedence, then build metadata (none below some; identifier by identifier).
std::strong_ordering compare_release_versions(SemanticVersion const&, SemanticVersion const&);

// Offered when newer, or with downgrades allowed when different in any part.
bool should_offer(SemanticVersion const& current, SemanticVersion const& release, bool allow_downgrades);

// The version as it goes into an endpoint path: controls, DEL, "+" and non-ASCII bytes percent-encoded.
std::string encode_version_for_path(SemanticVersion const&);

std::expected<Url, std::string> expand_endpoint(Url const& endpoint, SemanticVersion const& current, Platform const&);

struct ReleaseArchive {
    Url url;
    std::string signature;
};

// The archive for this machine: darwin-x86_64-app, then darwin-x86_64; or only `target_key` when the
// check named one. A manifest without `platforms` serves every key with its top-level pair.
std::expected<ReleaseArchive, std::string> choose_archive(
    ReleaseManifest const&, Platform const&, std::optional<std::string> const& target_key);

// The check's answer for an offered release, fields in the page's order.
// Its fields in the order the page is sent them.
std::expected<nlohmann::ordered_json, std::string> update_record(std::uint32_t rid, PendingUpdate const&);

}
