#include "shell/plugins/updater/working_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace kadenza::updater {

namespace fs = std::filesystem;

namespace {

    constexpr std::size_t kRandomCharacters = 6; // mkdtemp's XXXXXX

    // In the background a removal holds nothing up, so it may take much longer than an install's
    // own; it still ends, however fast another user adds to a tree.
    constexpr RemovalLimits kBackgroundLimits { .time = std::chrono::minutes(10) };

    // Whether `name` is one that make_locked_folder() gives with `prefix`.
    bool made_with(std::string_view name, std::string_view prefix)
    {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomCharacters)
            return false;
        return std::ranges::all_of(name.substr(prefix.size()), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    }

    // A first folder whose bundle no release replaced (its install was killed between the two
    // renames, or could not put it back): perhaps the user's only copy of the application.
    bool holds_current_app(int folder)
    {
        struct stat status { };
        return fstatat(folder, std::string(kCurrentApp).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    void remove_abandoned_in(fs::path const& place, std::string const& hide, RemovalLog const& log)
    {
        UniqueFd folder(open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return;
        auto names = folder_names(place);
        if (!names)
            return;
        std::string const previous = hide + std::string(kPreviousPrefix);
        std::string const release = hide + std::string(kReleasePrefix);
        for (auto const& name : *names) {
            bool const is_previous = made_with(name, previous);
            if (!is_previous && !made_with(name, release))
                continue;
            UniqueFd held(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!held)
                continue;
            // Another user's folders, in a temporary folder all share, are theirs to remove.
            struct stat status { };
            if (fstat(held.get(), &status) != 0 || status.st_uid != geteuid())
                continue;
            if (!try_lock(held.get()))
                continue;
            if (is_previous && holds_current_app(held.get()))
                continue;
            (void)remove_held_tree(place / name, held.get(), log, kBackgroundLimits);
        }
    }

}

std::expected<LockedFolder, int> make_locked_folder(fs::path const& root, std::string const& prefix)
{
    // A removal of abandoned folders may take a fresh folder in the moment before it is locked:
    // then the lock is held by that removal, or the folder is gone once the lock is had, and
    // another is made.
    constexpr int kTries = 8;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::string path = (root / (prefix + "XXXXXX")).string();
        if (!mkdtemp(path.data()))
            return std::unexpected(errno);
        UniqueFd lock(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock) {
            int error = errno;
            rmdir(path.c_str());
            return std::unexpected(error);
        }
        // Where the file system keeps no locks, no removal of abandoned folders can take the lock
        // either, and so none removes this folder.
        if (!try_lock(lock.get()) && errno == EWOULDBLOCK)
            continue;
        struct stat status { };
        if (fstat(lock.get(), &status) != 0)
            return std::unexpected(errno);
        if (status.st_nlink == 0)
            continue;
        return LockedFolder { fs::path(std::move(path)), std::move(lock) };
    }
    return std::unexpected(EAGAIN);
}

bool try_lock(int folder)
{
    int locked;
    while ((locked = flock(folder, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    return locked == 0;
}

void remove_abandoned_working_folders(fs::path const& temp_root, fs::path const& bundle, RemovalLog const& log)
{
    remove_abandoned_in(temp_root, "", log);
    remove_abandoned_in(bundle.parent_path(), std::string(kHiddenPrefix), log);
}

}
