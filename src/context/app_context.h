#pragma once
// Everything the shell is started with. Built once on the context-creation thread, then owned by
// the shell and read-only for the rest of the process.

#include "context/app_config.h"
#include "context/asset_record.h"
#include "context/package_identity.h"

#include <memory>
#include <span>

namespace kadenza::shell {
class AccessAuthority;
}

namespace kadenza::context {

struct WindowIcon {
    unsigned width;
    unsigned height;
    std::span<std::uint8_t const> rgba; // static pixel data, referenced in place
};

struct AppContext {
    AppConfig config;
    PackageIdentity package;
    std::optional<WindowIcon> app_icon; // none
    WindowIcon default_window_icon;
    std::shared_ptr<shell::AccessAuthority> authority;
    std::unique_ptr<AssetRecord> assets;
    // No global page-script API: the page's own script carries the client side of the bridge.
};

AppContext build_context(AssetRecord assets);

}
