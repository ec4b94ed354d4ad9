#pragma once
// Whether the restart after an install can start an unpacked release, judged before anything
// moves: the restart starts the file that the release's own Info.plist names in Contents/MacOS, or
// the running executable's name where it names none, and it runs as the installing user.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace kadenza::updater {

// `release` is the unpacked release's folder, `top_mode` the permissions its folder will have
// once in place. The executable must be a regular file its owner may run, reached through real
// folders (no symbolic links) that their owner may read and search.
std::expected<void, std::string> check_release_starts(
    std::filesystem::path const& release, std::string const& running_name, mode_t top_mode);

}
