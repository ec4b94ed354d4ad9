/*
 * Reads the updater's JSON entry into UpdaterSettings and stops at the first malformed field, with
 * a text that starts with kSettingsUnreadable. Each endpoint is parsed as a URL and must be https.
 * `pubkey` is required. An install mode under `windows` must be one of three exact names. The
 * three dangerous switches are read under either spelling, and only their boolean type is checked.
 */
#include "shell/plugins/updater/settings.h"

#include "shell/plugins/updater/manifest.h"

namespace kadenza::updater {

namespace {

    using nlohmann::json;

    // Every error leaves through here, so start-up reports one whole sentence: the fixed prefix,
    // then the reason.
    std::unexpected<std::string> unreadable(std::string const& reason)
    {
        return std::unexpected(std::string(kSettingsUnreadable) + reason);
    }

    // A switch under its camel-case name or its dashed lower-case one.
    std::expected<bool, std::string> read_switch(json const& entry, char const* camel, char const* dashed)
    {
        // Both spellings are read, and a non-boolean under either one is an error even when the
        // other spelling is valid. The result is true when either spelling is true. For example,
        // camel false and dashed true give true, and neither present gives false.
        bool value = false;
        for (char const* key : { camel, dashed }) {
            auto it = entry.find(key);
            if (it == entry.end())
                continue;
            if (!it->is_boolean())
                return std::unexpected(invalid_type(*it, "a boolean"));
            value = value || it->get<bool>();
        }
        return value;
    }

}

std::expected<Url, std::string> read_endpoint(std::string_view text)
{
    auto url = Url::parse(text);
    if (!url)
        return std::unexpected(url.error());
    if (url->scheme != "https")
        return std::unexpected(std::string(kInsecureEndpoint));
    return url;
}

std::expected<UpdaterSettings, std::string> read_updater_settings(json const* entry)
{
    // A null pointer and a JSON null both count as no entry.
    if (!entry || entry->is_null())
        return unreadable("there is no \"updater\" entry");
    if (!entry->is_object())
        return unreadable(invalid_type(*entry, "an object"));

    UpdaterSettings settings;
    // A missing `endpoints` leaves the list empty and is not an error here.
    if (auto it = entry->find("endpoints"); it != entry->end()) {
        if (!it->is_array())
            return unreadable(invalid_type(*it, "a list of endpoint URLs"));
        for (auto const& item : *it) {
            if (!item.is_string())
                return unreadable(invalid_type(item, "an endpoint URL"));
            // A non-https URL is refused with kInsecureEndpoint, which is then prefixed like every
            // other reason.
            auto url = read_endpoint(item.get<std::string>());
            if (!url)
                return unreadable(url.error());
            settings.endpoints.push_back(std::move(*url));
        }
    }

    auto pubkey = entry->find("pubkey");
    if (pubkey == entry->end())
        return unreadable("missing field `pubkey`");
    if (!pubkey->is_string())
        return unreadable(invalid_type(*pubkey, "a string"));
    settings.pubkey = pubkey->get<std::string>();

    // A null `windows` is treated like an absent one.
    if (auto windows = entry->find("windows"); windows != entry->end() && !windows->is_null()) {
        if (!windows->is_object())
            return unreadable(invalid_type(*windows, "an object"));
        if (auto mode = windows->find("installMode"); mode != windows->end()) {
            if (!mode->is_string())
                return unreadable(invalid_type(*mode, "an install mode"));
            auto text = mode->get<std::string>();
            // The comparison is exact and case-sensitive, so "Quiet" is refused.
            if (text != "basicUi" && text != "quiet" && text != "passive")
                return unreadable("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
            settings.install_mode = text;
        }
    }

    // Each switch sits in a table with both spellings, so all three share one read loop and write
    // through their pointers into `settings`.
    struct Switch {
        char const* camel;
        char const* dashed;
        bool* target;
    };
    Switch const switches[] = {
        { "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol", &settings.dangerous_insecure_transport_protocol },
        { "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", &settings.dangerous_accept_invalid_certs },
        { "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames", &settings.dangerous_accept_invalid_hostnames },
    };
    for (auto const& s : switches) {
        auto value = read_switch(*entry, s.camel, s.dashed);
        if (!value)
            return unreadable(value.error());
        *s.target = *value;
    }
    return settings;
}

}
