/*
 * Groups the application's fixed identity (name, version, identifier, author, module), the main
 * window's label and size, the development and bundled front-end locations, the update endpoint
 * and key, and the bundle icon paths. All are constexpr, so reading them costs nothing at run
 * time.
 */
#pragma once
// The application's own compiled-in values.

#include <string_view>

namespace kadenza::context::settings {

inline constexpr std::string_view kProductName = "Kadenza（SRT）";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "com.kadenza";
inline constexpr std::string_view kAuthor = "Kadenza";
inline constexpr std::string_view kModuleName = "tamsel";
inline constexpr std::string_view kWindowLabel = "main";
// The window size is kept as a double although both values are whole numbers.
inline constexpr double kWindowWidth = 1080;
inline constexpr double kWindowHeight = 800;
inline constexpr std::string_view kDevServer = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

// The endpoint carries three double-brace placeholders: target, arch and current version.
inline constexpr std::string_view kUpdateEndpoint
    = "https://updates.kadenza.app/v1/kadenza/update/{{target}}/{{arch}}/{{current_version}}";
// Base64 of the release key's two-line minisign public-key file. The secret half never enters the tree.
inline constexpr std::string_view kUpdatePublicKey
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IENFMzk4RDU0QjY5QzA3RUEKUldUcUI1eTJWSTA1em5ib3hTR1lKeFVQZVhhaEFZK3pQSlZITUZzZzZXZ043U3BwVEkwYjluUWMK";

// Five icon paths, in this order: two square PNGs, a double-density PNG, an .icns and an .ico.
inline constexpr std::string_view kBundleIcons[]
    = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" };

}
