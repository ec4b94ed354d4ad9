#pragma once
// Unpacking a release archive (gzip, then tar) into an empty folder that becomes the new bundle,
// and the checks that the folder holds everything the archive declared and nothing that leads
// outside it. Nothing outside the folder is touched.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kadenza::updater {

struct UnpackedRelease {
    mode_t top_mode; // the permissions the archive gives the bundle's own folder
};

// Called after each entry is written; tests end the process there.
using StepHook = std::function<void(std::string_view step)>;

std::expected<UnpackedRelease, std::string> unpack_release(
    std::span<std::uint8_t const> archive, std::filesystem::path const& folder, StepHook const& on_entry);

}
