#pragma once
// The install's working folders. Each is made with a lock (flock) that the installing process holds
// until it has removed the folder again, and the kernel lets a lock go with its process however it
// ends. So what an install left behind (a removal stopped at its bound, an install killed part-way)
// is told by its free lock from what an install running now still uses, and is removed later.

#include "shell/plugins/updater/folder_tree.h"
#include "shell/plugins/updater/unique_fd.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kadenza::updater {

// The first folder receives the running bundle, the second the unpacked release. Beside the
// bundle their names are hidden.
constexpr std::string_view kPreviousPrefix = "kadenza-previous-";
constexpr std::string_view kReleasePrefix = "kadenza-release-";
constexpr std::string_view kHiddenPrefix = ".";
// The running bundle inside the first folder: while it has that name it may be the only copy left,
// and nothing but its own install removes it. Once the release is in its place it is renamed.
constexpr std::string_view kCurrentApp = "current_app";
constexpr std::string_view kReplacedApp = "replaced_app";

struct LockedFolder {
    std::filesystem::path path;
    UniqueFd lock; // the folder, open and locked; not locked where the file system has no locks
};

// Makes the folder `root`/`prefix` followed by six random characters, and locks it; the errno value
// when it cannot.
std::expected<LockedFolder, int> make_locked_folder(std::filesystem::path const& root, std::string const& prefix);

// Locks the folder open at `folder` unless another holds it. False: held elsewhere, or the file
// system keeps no locks.
bool try_lock(int folder);

// Removes the working folders that earlier installs of this user left in `temp_root` and beside
// `bundle`, one after the other, under the removal's rules, each folder only while nobody holds its
// lock. Blocks until done.
void remove_abandoned_working_folders(std::filesystem::path const& temp_root, std::filesystem::path const& bundle, RemovalLog const& log);

}
