#pragma once
// Walking and removing the install's folder trees. Neither recurses, so no depth costs stack.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::updater {

// The names in a folder, sorted, so that every walk meets them in the same order; or the errno value.
std::expected<std::vector<std::string>, int> folder_names(std::filesystem::path const& folder);

// Calls `visit` with the path below `root` and the link's own status of every entry under it,
// parents before their contents; links are not followed. Stops at the first error `visit`
// answers, or at the first folder that cannot be read (its text).
using TreeVisitor = std::function<std::expected<void, std::string>(std::filesystem::path const& below_root, struct stat const&)>;
std::expected<void, std::string> walk_tree(std::filesystem::path const& root, TreeVisitor const& visit);

// One line about what a removal left in place, and why.
using RemovalLog = std::function<void(std::string_view line)>;

// How far a removal goes before it leaves the rest: so deep below the path (a folder's stack costs
// memory), so long (another user may keep adding to the tree).
struct RemovalLimits {
    std::size_t depth = 4096;
    std::chrono::seconds time { 5 };
};

// Removes `path` with everything under it; nothing there is no error. Other users may write into
// the tree and swap its entries while it is walked, so every folder is opened through its parent's
// descriptor without following links and checked to be the folder that was listed; nothing outside
// the tree is opened, changed or removed. Each folder is given owner read, write and search
// permission as the removal reaches it, so a read-only folder of ours never stops it. A folder on
// another mount is left in place, and so is what lies beyond the limits. Any depth up to them is
// removed with a few descriptors open. Goes on past failures, writes a line to `log` about each
// thing left behind (names escaped for a log line), and answers the first errno value.
std::expected<void, int> remove_tree(std::filesystem::path const& path, RemovalLog const& log = {}, RemovalLimits const& limits = {});

// The same for the folder that `held` is open on, and only while `path` names it and it lies on the
// mount of the folder around it: what stands at the path otherwise is left alone.
std::expected<void, int> remove_held_tree(
    std::filesystem::path const& path, int held, RemovalLog const& log = {}, RemovalLimits const& limits = {});

}
