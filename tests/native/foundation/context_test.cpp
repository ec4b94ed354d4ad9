// The compiled-in configuration and the context assembled from it.

#include "context/app_context.h"
#include "shell/access/access_authority.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace kadenza::context;

namespace {

AppContext const& context()
{
    // Builds the context once from the generated asset record and shares it among the tests.
    static AppContext built = build_context(generated_asset_record());
    return built;
}

}

TEST(Configuration, IdentityAndTheOneWindow)
{
    auto const& config = context().config;
    EXPECT_EQ(config.product_name, "Kadenza（SRT）");
    EXPECT_EQ(config.version, "0.1.1");
    EXPECT_EQ(config.identifier, "com.kadenza");
    ASSERT_EQ(config.app.windows.size(), 1u);
    auto const& window = config.app.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Kadenza（SRT）");
    EXPECT_EQ(window.width, 1080);
    EXPECT_EQ(window.height, 800);
    EXPECT_TRUE(window.resizable && window.decorations && window.visible && window.focus && window.create);
    // Position, centring, fullscreen and maximized are all unset or false, and neither content
    // security policy is present.
    EXPECT_FALSE(window.x || window.y || window.center || window.fullscreen || window.maximized);
    EXPECT_FALSE(config.app.security.csp || config.app.security.dev_csp);
    EXPECT_FALSE(config.app.security.asset_protocol_enabled);
    EXPECT_EQ(config.build.dev_url.to_string(), "http://localhost:1420/");
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle.icons,
        (std::vector<std::string> { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" }));
}

TEST(Configuration, PluginSettingsHoldOnlyTheUpdater)
{
    auto const& config = context().config;
    // Only the updater has plugin settings, so looking up fs or opener gives a null pointer. Its
    // keys are checked in the order items() yields them.
    EXPECT_EQ(config.plugins.size(), 1u);
    EXPECT_EQ(config.plugin_settings("fs"), nullptr);
    EXPECT_EQ(config.plugin_settings("opener"), nullptr);
    auto const* updater = config.plugin_settings("updater");
    ASSERT_NE(updater, nullptr);
    std::vector<std::string> keys;
    for (auto const& [key, value] : updater->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "endpoints", "pubkey", "windows" }));
    ASSERT_EQ((*updater)["endpoints"].size(), 1u);
    std::string endpoint = (*updater)["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // Only the endpoint's shape is checked: HTTPS, then a path ending in the three placeholders.
    EXPECT_TRUE(endpoint.ends_with("/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ((*updater)["windows"], nlohmann::json({ { "installMode", "passive" } }));

    // The key is Base64 of a two-line minisign public-key file of 114 bytes, without padding.
    std::string pubkey = (*updater)["pubkey"];
    // 114 bytes take 114 / 3 * 4 = 152 Base64 characters. Because 114 is a multiple of three, no
    // padding is needed.
    EXPECT_EQ(pubkey.size(), 152u);
    EXPECT_NE(pubkey.back(), '=');
    // 200 bytes is room enough for the 114 the key decodes to, and length reports the decoded
    // count.
    std::vector<unsigned char> decoded(200);
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), pubkey.data(), pubkey.size(), nullptr, &length, nullptr,
                  sodium_base64_VARIANT_ORIGINAL),
        0);
    std::string file(decoded.begin(), decoded.begin() + static_cast<long>(length));
    EXPECT_EQ(length, 114u);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    // Two newlines: one ending the comment line and one ending the key line.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
}

TEST(Context, PackageIdentityAndTheVersionQueryText)
{
    auto const& package = context().package;
    EXPECT_EQ(package.display_name, "Kadenza（SRT）");
    EXPECT_EQ(package.description, "Kadenza（SRT）");
    // The module name differs from the display name. The version is parsed into numeric parts with
    // no pre-release or build suffix.
    EXPECT_EQ(package.module_name, "tamsel");
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 1u);
    EXPECT_EQ(package.version.patch, 1u);
    EXPECT_TRUE(package.version.pre_release.empty() && package.version.build.empty());
    // The query reports the parsed version written back, not the configuration's text.
    EXPECT_EQ(package.version.core_string(), "0.1.1");
}

TEST(Context, IconAuthorityAndScopes)
{
    auto const& built = context();
    // No app icon is set. The default window icon is 32 by 32 RGBA, so 32 * 32 * 4 = 4096 bytes.
    EXPECT_FALSE(built.app_icon.has_value());
    EXPECT_EQ(built.default_window_icon.width, 32u);
    EXPECT_EQ(built.default_window_icon.height, 32u);
    EXPECT_EQ(built.default_window_icon.rgba.size(), 4096u);
    // Transparent corners, an opaque centre: a round badge.
    EXPECT_EQ(built.default_window_icon.rgba[3], 0);
    // Pixel (16, 16) starts at byte (16 * 32 + 16) * 4 = 2112, and its alpha is the fourth byte of
    // that pixel.
    EXPECT_EQ(built.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);

    // The authority in the context exposes the same derived tables: one empty fs scope, no denials
    // and no command scopes.
    ASSERT_TRUE(built.authority);
    auto const& scopes = built.authority->global_scopes();
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes.begin()->first, "fs");
    EXPECT_TRUE(scopes.begin()->second.allow.empty() && scopes.begin()->second.deny.empty());
    EXPECT_TRUE(built.authority->denied().empty());
    EXPECT_TRUE(built.authority->command_scopes().empty());
}
