#pragma once
// The "updater" service: check, download, install and download_and_install for the page. The work
// itself lives in Updater; this layer reads arguments, keeps pending updates and verified archives in
// the shell's resource table, runs the blocking parts on workers and sends download events.

#include "shell/plugin.h"
#include "shell/plugins/updater/install.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kadenza::shell {

// Only for tests that need a local server and a throw-away bundle; none of this can be set from
// the configuration or from the page.
struct UpdaterTestHooks {
    std::optional<std::string> extra_ca_pem; // trusted in place of the system's store
    std::optional<std::vector<std::string>> endpoints; // replace the configured templates (still https only)
    // Install here instead of beside the executable; the release must hold Contents/MacOS/kadenza
    // unless the executable lies in a bundle's Contents/MacOS of its own.
    std::optional<std::filesystem::path> bundle_path;
    std::optional<std::filesystem::path> temp_root; // temporary folders go here
    std::shared_ptr<updater::AdminMover> admin; // replaces the administrator step
    // Replaces the thread of its own that removes what earlier installs left.
    std::function<void(std::function<void()> job)> in_background;
};

std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_updater_plugin(UpdaterTestHooks hooks);

}
