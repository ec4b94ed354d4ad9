#pragma once
// Which program a restart starts: inside "<bundle>/Contents/MacOS" the bundle's Info.plist names the
// executable to start (after an update it may differ from the running one); anywhere else it is the
// running executable.

#include <filesystem>
#include <string>
#include <vector>

namespace kadenza::shell::relaunch {

std::filesystem::path relaunch_target(std::filesystem::path const& executable);

// Starts `program` with `arguments` (without the program name) and does not wait for it. False
// when it could not be started.
bool spawn_detached(std::filesystem::path const& program, std::vector<std::string> const& arguments);

}
