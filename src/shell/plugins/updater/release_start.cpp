/*
 * Checks, before an install moves anything, that an unpacked release can be started. It opens the
 * release folder, then Contents, then Contents/MacOS, each one with openat relative to the
 * descriptor opened before it, and refuses a symbolic link at every step. It then looks at the
 * executable itself. The executable's name comes from the release's own Info.plist, read through
 * the Contents descriptor, and falls back to the running executable's name. Each folder must let
 * its owner read and search it, and the executable must be a regular file its owner may run.
 */
#include "shell/plugins/updater/release_start.h"

#include "common/bundle_info.h"
#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace kadenza::updater {

namespace fs = std::filesystem;

namespace {

    // Both bits are needed: read lets the folder be listed, search lets a path pass through it.
    // Only the owner's bits are looked at.
    constexpr mode_t kOwnerReadSearch = S_IRUSR | S_IXUSR;

    enum class Found { Folder, Link, Other };

    // What stands at `name` in `parent`, the link itself where it is one.
    std::optional<Found> look_at(int parent, char const* name, struct stat& status)
    {
        // AT_SYMLINK_NOFOLLOW makes a link report itself rather than its target, so a link is
        // caught before anything follows it. Any failure, a missing entry among them, gives none,
        // and callers report that as a missing executable.
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        if (S_ISLNK(status.st_mode))
            return Found::Link;
        return S_ISDIR(status.st_mode) ? Found::Folder : Found::Other;
    }

    // Opens the folder `name` of `parent` on the way to the executable; `path` names it in texts.
    std::expected<int, std::string> open_on_the_way(int parent, char const* name, std::string const& path, std::string const& executable)
    {
        struct stat status { };
        auto found = look_at(parent, name, status);
        if (found == Found::Link)
            return std::unexpected(errors::linked_in_release(path));
        // Both none and Other end here, so the text names the executable that cannot be reached
        // rather than the folder.
        if (found != Found::Folder)
            return std::unexpected(errors::no_executable(executable));
        if ((status.st_mode & kOwnerReadSearch) != kOwnerReadSearch)
            return std::unexpected(errors::closed_in_release(path));
        // O_NOFOLLOW makes the open fail on a link even if one stands at `name` after the look
        // above, and O_DIRECTORY refuses anything but a folder.
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return std::unexpected(errors::os_error_text(errno));
        return fd;
    }

}

std::expected<void, std::string> check_release_starts(fs::path const& release, std::string const& running_name, mode_t top_mode)
{
    // The mode the top folder will have once in place, not its present one, is checked. The empty
    // path names the release's top folder in the text.
    if ((top_mode & kOwnerReadSearch) != kOwnerReadSearch)
        return std::unexpected(errors::closed_in_release(""));
    UniqueFd top(open(release.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top)
        return std::unexpected(errors::os_error_text(errno));

    // The expected path, used in texts about Contents, is built before Info.plist is read.
    std::string const running = "Contents/MacOS/" + running_name;
    auto contents_fd = open_on_the_way(top.get(), "Contents", "Contents", running);
    if (!contents_fd)
        return std::unexpected(contents_fd.error());
    UniqueFd contents(*contents_fd);
    // What the restart will read, read as the installing user, who runs the restart too.
    std::string const name = bundle_info::executable_named_in(contents.get(), "Info.plist").value_or(running_name);
    std::string const executable = "Contents/MacOS/" + name;
    auto macos_fd = open_on_the_way(contents.get(), "MacOS", "Contents/MacOS", executable);
    if (!macos_fd)
        return std::unexpected(macos_fd.error());
    UniqueFd macos(*macos_fd);

    struct stat status { };
    auto found = look_at(macos.get(), name.c_str(), status);
    if (found == Found::Link)
        return std::unexpected(errors::linked_in_release(executable));
    // Found::Other also covers FIFOs, devices and sockets, hence the S_ISREG test. Only the
    // owner's execute bit is required.
    if (found != Found::Other || !S_ISREG(status.st_mode) || !(status.st_mode & S_IXUSR))
        return std::unexpected(errors::no_executable(executable));
    return {};
}

}
