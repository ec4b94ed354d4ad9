#pragma once
// The updater's entry of the plug-in settings: endpoint templates, the public key and the Windows
// install mode. The reader knows the three switches that would loosen transport security, but they
// loosen nothing here: every endpoint must be https and certificates and host names are always checked.

#include "shell/plugins/updater/url.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kadenza::updater {

struct UpdaterSettings {
    std::vector<Url> endpoints;
    std::string pubkey;
    std::optional<std::string> install_mode; // "basicUi", "quiet" or "passive"; no effect on this system
    // Read so that a configuration holding them is understood; never acted upon.
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

inline constexpr std::string_view kSettingsUnreadable = "The updater's entry of the plug-in settings cannot be read: ";
inline constexpr std::string_view kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";

// Null `entry` (no "updater" entry) is an error too. The error is the whole text start-up reports.
std::expected<UpdaterSettings, std::string> read_updater_settings(nlohmann::json const* entry);

// Only https endpoints are accepted, whatever the settings say.
std::expected<Url, std::string> read_endpoint(std::string_view text);

}
