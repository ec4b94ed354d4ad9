#pragma once
// What an application bundle's Contents/Info.plist says: a small reader for XML property lists and
// the executable the list names. The restart starts that executable and the updater checks that a
// release holds it, so both read the list in this one way.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kadenza::bundle_info {

// The text values of a property list's top-level dictionary, by key. Values of other types
// (numbers, arrays, nested dictionaries, ...) are skipped. Nothing when the text is not an XML
// property list whose top level is a dictionary.
std::optional<std::map<std::string, std::string>> read_plist_strings(std::string_view xml);

// The CFBundleExecutable text of a list when it names a file of the bundle's Contents/MacOS folder
// (not empty, not "." or "..", no separator). Nothing otherwise.
std::optional<std::string> executable_name(std::string_view xml);

// The same, read from the list `name` in `folder` (an open folder, or AT_FDCWD for a path): a
// regular file of at most 1 MiB. Nothing when it cannot be read.
std::optional<std::string> executable_named_in(int folder, std::filesystem::path const& name);

}
