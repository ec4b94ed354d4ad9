#pragma once
// Which program a restart starts, and the small property-list reader it needs for application
// bundles: inside "<bundle>/Contents/MacOS" the bundle's Info.plist names the executable to start
// (after an update it may differ from the running one); anywhere else it is the running executable.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::shell::relaunch {

// The text values of a property list's top-level dictionary, by key. Values of other types
// (numbers, arrays, nested dictionaries, ...) are skipped. Nothing when the text is not an XML
// property list whose top level is a dictionary.
std::optional<std::map<std::string, std::string>> read_plist_strings(std::string_view xml);

std::filesystem::path relaunch_target(std::filesystem::path const& executable);

// Starts `program` with `arguments` (without the program name) and does not wait for it. False
// when it could not be started.
bool spawn_detached(std::filesystem::path const& program, std::vector<std::string> const& arguments);

}
