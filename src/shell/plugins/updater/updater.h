#pragma once
// The update exchange without the shell around it: ask the endpoints for a release, download and
// verify its archive, install it. Each call is blocking and self-contained, so the plug-in runs it
// on a worker; the only shared state is what the caller keeps (pending updates, verified bytes).

#include "shell/plugins/updater/http_client.h"
#include "shell/plugins/updater/install.h"
#include "shell/plugins/updater/release.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kadenza::updater {

struct UpdaterConfig {
    std::vector<Url> endpoints;
    std::string pubkey; // Base64 of the minisign public-key file
    SemanticVersion current_version;
    Platform platform;
};

// The check's options, as the page may give them (it gives none).
struct CheckOptions {
    HeaderList headers;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<Url> proxy;
    std::optional<std::string> target;
    bool allow_downgrades = false;

    // `command` names the call in argument errors.
    static std::expected<CheckOptions, std::string> from_args(nlohmann::json const& args, std::string_view command);
};

// Headers as given to check or download: a list of [name, value] pairs, each checked by the HTTP layer.
std::expected<HeaderList, std::string> read_headers(nlohmann::json const& value, std::string_view command);

// Download events for the page's channel, written as {"event":…,"data":…}.
// "event" comes before "data", as the page is sent them.
using EventSink = std::function<void(nlohmann::ordered_json)>;
nlohmann::ordered_json started_event(std::optional<std::uint64_t> content_length);
nlohmann::ordered_json progress_event(std::size_t chunk_length);
nlohmann::ordered_json finished_event();

struct DownloadOverrides {
    std::optional<HeaderList> headers; // replace the check's headers
    std::optional<std::uint64_t> timeout_ms;
};

class Updater {
public:
    Updater(UpdaterConfig config, HttpClient client, InstallSettings install)
        : m_config(std::move(config))
        , m_client(std::move(client))
        , m_install(std::move(install))
    {
    }

    UpdaterConfig const& config() const { return m_config; }

    // None when no release is offered. `bundle_path` is where an install would go, and may go only
    // with the running `executable`'s path inside it (see PendingUpdate).
    std::expected<std::optional<PendingUpdate>, std::string> check(
        CheckOptions const&, std::filesystem::path const& bundle_path, std::optional<std::filesystem::path> executable) const;

    // The archive bytes, returned only once their signature verified.
    std::expected<std::vector<std::uint8_t>, std::string> download(PendingUpdate const&, DownloadOverrides const&, EventSink const&) const;

    std::expected<void, std::string> install(PendingUpdate const&, std::span<std::uint8_t const> archive) const;

private:
    UpdaterConfig m_config;
    HttpClient m_client;
    InstallSettings m_install;
};

}
