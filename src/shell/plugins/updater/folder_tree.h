#pragma once
// Walking and removing the install's folder trees. Neither recurses nor keeps more than one folder
// open, so a tree as deep as paths allow costs neither stack nor file descriptors.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kadenza::updater {

// The names in a folder, sorted, so that every walk meets them in the same order; or the errno value.
std::expected<std::vector<std::string>, int> folder_names(std::filesystem::path const& folder);

// Calls `visit` with the path below `root` and the link's own status of every entry under it,
// parents before their contents; links are not followed. Stops at the first error `visit`
// answers, or at the first folder that cannot be read (its text).
using TreeVisitor = std::function<std::expected<void, std::string>(std::filesystem::path const& below_root, struct stat const&)>;
std::expected<void, std::string> walk_tree(std::filesystem::path const& root, TreeVisitor const& visit);

// Removes `path` with everything under it; nothing there is no error. Each folder is given owner
// read, write and search permission as the removal reaches it, so a read-only folder of ours
// never stops it. Goes on past failures and answers the first one's errno value.
std::expected<void, int> remove_tree(std::filesystem::path const& path);

}
