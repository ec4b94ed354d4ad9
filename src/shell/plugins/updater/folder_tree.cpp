#include "shell/plugins/updater/folder_tree.h"

#include "common/text.h"
#include "shell/plugins/updater/unique_fd.h"

#include "shell/plugins/updater/errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace kadenza::updater {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };

    struct Entry {
        std::string name;
        unsigned char type; // as the listing says, DT_UNKNOWN where it does not
    };

    // Lists the folder open at `folder` through a descriptor of its own.
    std::expected<std::vector<Entry>, int> list(int folder)
    {
        int copy = dup(folder);
        if (copy < 0)
            return std::unexpected(errno);
        std::unique_ptr<DIR, DirCloser> dir(fdopendir(copy));
        if (!dir) {
            int error = errno;
            close(copy);
            return std::unexpected(error);
        }
        std::vector<Entry> entries;
        while (true) {
            errno = 0;
            dirent const* entry = readdir(dir.get());
            if (!entry)
                break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                entries.push_back({ entry->d_name, entry->d_type });
        }
        if (errno != 0)
            return std::unexpected(errno);
        return entries;
    }

}

std::expected<std::vector<std::string>, int> folder_names(fs::path const& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    auto entries = list(fd);
    close(fd);
    if (!entries)
        return std::unexpected(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (auto& entry : *entries)
        names.push_back(std::move(entry.name));
    std::ranges::sort(names);
    return names;
}

std::expected<void, std::string> walk_tree(fs::path const& root, TreeVisitor const& visit)
{
    std::vector<fs::path> folders { fs::path() };
    while (!folders.empty()) {
        fs::path folder = std::move(folders.back());
        folders.pop_back();
        auto names = folder_names(root / folder);
        if (!names)
            return std::unexpected(errors::os_error_text(names.error()));
        std::vector<fs::path> inner;
        for (auto const& name : *names) {
            fs::path below = folder / name;
            struct stat status { };
            if (lstat((root / below).c_str(), &status) != 0)
                return std::unexpected(errors::os_error_text(errno));
            if (auto visited = visit(below, status); !visited)
                return visited;
            if (S_ISDIR(status.st_mode))
                inner.push_back(std::move(below));
        }
        // Reversed onto the stack, so the first in order is walked first.
        folders.insert(folders.end(), std::make_move_iterator(inner.rbegin()), std::make_move_iterator(inner.rend()));
    }
    return {};
}

namespace {

    // What tells one folder from another, and the mount it lies on.
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        mode_t mode = 0;
        std::uint64_t mount = 0;
        bool knows_mount = false;

        bool same_object(Identity const& other) const { return dev == other.dev && ino == other.ino; }
        // The mount id tells a bind mount of the same file system apart; without it, the device.
        bool same_mount(Identity const& other) const
        {
            if (knows_mount && other.knows_mount)
                return mount == other.mount;
            return dev == other.dev;
        }
    };

    // The entry `name` in `folder` itself (links not followed), or with an empty name `folder`.
    std::expected<Identity, int> identity_of(int folder, char const* name)
    {
        struct statx status { };
        int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
        if (statx(folder, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &status) != 0)
            return std::unexpected(errno);
        return Identity { makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino, status.stx_mode, status.stx_mnt_id,
            (status.stx_mask & STATX_MNT_ID) != 0 };
    }

    // fchmodat2(2), Linux 6.6: changes the mode of a folder held by path only. The number is the
    // same on every architecture; C libraries of before it lack the name.
#ifdef SYS_fchmodat2
    constexpr long kFchmodat2 = SYS_fchmodat2;
#else
    constexpr long kFchmodat2 = 452;
#endif

    // Changes the mode of exactly the folder held, whatever stands at its name by now: through the
    // descriptor itself where it was opened for reading, otherwise through fchmodat2 or, on older
    // kernels, the descriptor's link in /proc. Where none of these is to be had the folder keeps its
    // mode, and what it keeps us from removing is logged.
    void change_mode(int held, bool opened_for_reading, mode_t mode)
    {
        if (opened_for_reading) {
            (void)fchmod(held, mode);
            return;
        }
        if (syscall(kFchmodat2, held, "", mode, AT_EMPTY_PATH) == 0 || (errno != ENOSYS && errno != EINVAL))
            return;
        std::string self = "/proc/self/fd/" + std::to_string(held);
        (void)chmod(self.c_str(), mode);
    }

    // Opens `name` in `parent` as a folder that may be listed and emptied. None with errno 0: it is
    // no longer a folder there, or no longer `expected`; look again.
    std::expected<UniqueFd, int> open_folder(int parent, std::string const& name, Identity const& expected)
    {
        auto open_as = [&](int how) { return UniqueFd(openat(parent, name.c_str(), how | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); };
        // A folder its owner may not read is held by path only until its mode is changed.
        UniqueFd held = open_as(O_RDONLY);
        bool const readable = bool(held);
        if (!readable && errno == EACCES)
            held = open_as(O_PATH);
        if (!held)
            return std::unexpected(errno == ENOTDIR || errno == ELOOP ? 0 : errno);
        auto opened = identity_of(held.get(), "");
        if (!opened)
            return std::unexpected(opened.error());
        if (!opened->same_object(expected) || !opened->same_mount(expected))
            return std::unexpected(0);
        // Listing needs read and search permission, removing the entries write permission.
        if ((opened->mode & S_IRWXU) != S_IRWXU)
            change_mode(held.get(), readable, (opened->mode & 07777) | S_IRWXU);
        if (readable)
            return held;
        UniqueFd folder(openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return std::unexpected(errno);
        return folder;
    }

    // A walk through a tree whose every folder is reached from its parent's descriptor. The folders
    // from the top down to the current one form a stack; of their descriptors only those at a few
    // chosen depths stay open (the top, the current one and, for each power of two, the last two
    // depths that are multiples of it), so a tree of depth D keeps about log2(D) + 2 open. A folder
    // whose descriptor was closed is opened again on the way back up, by name from the nearest open
    // one below it, each step checked against the folder that was there before; the cost of that
    // stays within D log D openings for the whole walk. Going up through ".." would open whatever a
    // moved folder's new parent is, outside the tree.
    class TreeRemoval {
    public:
        TreeRemoval(fs::path root_path, RemovalLog const& log, RemovalLimits const& limits, int held = -1)
            : m_root_path(root_path.has_filename() ? std::move(root_path) : root_path.parent_path())
            , m_held(held)
            , m_log(log)
            , m_limits(limits)
            , m_deadline(Clock::now() + limits.time)
        {
        }

        std::expected<void, int> run()
        {
            fs::path parent_path = m_root_path.parent_path();
            std::string const name = m_root_path.filename().string();
            UniqueFd parent(open(parent_path.empty() ? "." : parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!parent) {
                if (errno == ENOENT)
                    return {};
                return std::unexpected(errno);
            }
            auto top = m_held >= 0 ? open_held(parent.get(), name) : open_entry(parent.get(), name, std::nullopt, {});
            if (top) {
                m_levels.push_back(Level { name, top->second, std::move(top->first), {} });
                m_open.push_back(0);
                if (load(m_levels.back()))
                    walk();
                bool left = m_levels.front().left_something;
                m_levels.clear();
                if (unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    fail(errno, left ? "" : describe_failure(m_root_path, errno));
            }
            if (m_first_error != 0)
                return std::unexpected(m_first_error);
            return {};
        }

    private:
        struct Level {
            std::string name; // in the folder above
            Identity identity;
            UniqueFd fd; // closed while the walk is far below
            std::vector<Entry> entries;
            std::size_t next = 0;
            bool left_something = false;
        };

        static std::string describe_failure(fs::path const& path, int error)
        {
            return "could not remove " + path.string() + ": " + errors::os_error_text(error);
        }

        void fail(int error, std::string const& line)
        {
            if (m_first_error == 0)
                m_first_error = error;
            note(line);
        }

        void note(std::string const& line)
        {
            if (!line.empty() && m_log)
                m_log(escape_for_log(line));
        }

        fs::path path_of(std::size_t depth, std::string const& name) const
        {
            fs::path path = m_root_path;
            for (std::size_t i = 1; i <= depth && i < m_levels.size(); ++i)
                path /= m_levels[i].name;
            return path / name;
        }

        fs::path path_below(std::size_t depth) const { return path_of(depth, "").parent_path(); }

        // The held folder at `name` in `parent`, opened again for the walk; none when the name stands
        // for something else by now, or the folder is a mount of its own.
        std::optional<std::pair<UniqueFd, Identity>> open_held(int parent, std::string const& name)
        {
            auto held = identity_of(m_held, "");
            auto listed = identity_of(parent, name.c_str());
            auto around = identity_of(parent, "");
            if (!held || !listed || !around || !listed->same_object(*held) || !held->same_mount(*around))
                return std::nullopt;
            auto opened = open_folder(parent, name, *listed);
            if (!opened) {
                if (opened.error() != 0 && opened.error() != ENOENT)
                    fail(opened.error(), describe_failure(m_root_path, opened.error()));
                return std::nullopt;
            }
            return std::pair { std::move(*opened), *listed };
        }

        // Removes `name` from `parent` when it is no folder; answers the folder, opened and checked,
        // when it is one. None: handled (removed, gone or left behind).
        std::optional<std::pair<UniqueFd, Identity>> open_entry(
            int parent, std::string const& name, std::optional<Identity> const& root, std::function<fs::path()> const& where)
        {
            auto here = [&] { return where ? where() : m_root_path; };
            constexpr int kLooks = 8; // a name swapped back and forth all the time is given up on
            for (int look = 0; look < kLooks; ++look) {
                auto listed = identity_of(parent, name.c_str());
                if (!listed) {
                    if (listed.error() != ENOENT)
                        fail(listed.error(), describe_failure(here(), listed.error()));
                    return std::nullopt;
                }
                if (!S_ISDIR(listed->mode)) {
                    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
                        return std::nullopt;
                    if (errno == EISDIR)
                        continue;
                    fail(errno, describe_failure(here(), errno));
                    return std::nullopt;
                }
                if (root && !listed->same_mount(*root)) {
                    note("left " + here().string() + " in place: it is on another mount");
                    return std::nullopt;
                }
                auto opened = open_folder(parent, name, *listed);
                if (opened)
                    return std::pair { std::move(*opened), *listed };
                if (opened.error() == ENOENT)
                    return std::nullopt;
                if (opened.error() != 0) {
                    fail(opened.error(), describe_failure(here(), opened.error()));
                    return std::nullopt;
                }
            }
            fail(EAGAIN, "could not remove " + here().string() + ": it kept changing while it was removed");
            return std::nullopt;
        }

        bool load(Level& level)
        {
            auto entries = list(level.fd.get());
            if (!entries) {
                level.left_something = true;
                fail(entries.error(), describe_failure(path_below(m_levels.size() - 1), entries.error()));
                return false;
            }
            level.entries = std::move(*entries);
            return true;
        }

        // Whether the descriptor at `depth` stays open while the walk is at `current`.
        static bool stays_open(std::size_t depth, std::size_t current)
        {
            if (depth == 0 || depth == current)
                return true;
            for (std::size_t step = 1; step <= current; step <<= 1) {
                std::size_t block = current / step * step;
                if (depth == block || (block >= step && depth == block - step))
                    return true;
            }
            return false;
        }

        void close_far_levels()
        {
            std::size_t current = m_levels.size() - 1;
            std::erase_if(m_open, [&](std::size_t depth) {
                if (depth < m_levels.size() && stays_open(depth, current))
                    return false;
                if (depth < m_levels.size())
                    m_levels[depth].fd.reset();
                return true;
            });
        }

        // Opens the current folder again from the nearest open one below it. False: a folder on the
        // way is no longer the one that was there; the walk gives up on everything from there on.
        bool reopen_current()
        {
            std::size_t current = m_levels.size() - 1;
            std::size_t from = current;
            while (!m_levels[from].fd)
                --from;
            for (std::size_t depth = from + 1; depth <= current; ++depth) {
                Level& level = m_levels[depth];
                auto opened = open_folder(m_levels[depth - 1].fd.get(), level.name, level.identity);
                if (!opened) {
                    int error = opened.error() == 0 ? ENOENT : opened.error();
                    fail(error, "left " + path_below(depth).string() + " behind: it was moved away while it was removed");
                    m_levels.resize(depth);
                    m_levels.back().left_something = true;
                    close_far_levels();
                    return false;
                }
                level.fd = std::move(*opened);
                m_open.push_back(depth);
                if (!stays_open(depth - 1, current))
                    m_levels[depth - 1].fd.reset();
            }
            close_far_levels();
            return true;
        }

        // Another user may grow the tree as fast as it is removed: past its depth or its time the
        // removal leaves the rest and says so once, instead of following them.
        bool out_of_time()
        {
            if (Clock::now() < m_deadline)
                return false;
            m_levels.front().left_something = true;
            note("left the rest of " + m_root_path.string() + " in place: removing it took longer than "
                + std::to_string(m_limits.time.count()) + " s");
            return true;
        }

        void leave_too_deep(Level& level)
        {
            level.left_something = true;
            if (std::exchange(m_left_too_deep, true))
                return;
            note("left what lies deeper than " + std::to_string(m_limits.depth) + " folders in " + m_root_path.string() + " in place");
        }

        void walk()
        {
            while (true) {
                if (out_of_time())
                    return;
                if (!m_levels.back().fd && !reopen_current())
                    continue;
                std::size_t depth = m_levels.size() - 1;
                Level& level = m_levels.back();
                if (level.next < level.entries.size()) {
                    Entry& entry = level.entries[level.next++];
                    std::string name = std::move(entry.name);
                    if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) {
                        // Most entries are files: no look before the removal. One that became a
                        // folder meanwhile is taken as a folder.
                        if (unlinkat(level.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT)
                            continue;
                        if (errno != EISDIR) {
                            level.left_something = true;
                            fail(errno, describe_failure(path_of(depth, name), errno));
                            continue;
                        }
                    }
                    auto child = open_entry(level.fd.get(), name, m_levels.front().identity, [&] { return path_of(depth, name); });
                    if (!child) {
                        if (identity_of(level.fd.get(), name.c_str()))
                            level.left_something = true;
                        continue;
                    }
                    if (m_levels.size() > m_limits.depth) {
                        leave_too_deep(level);
                        continue;
                    }
                    m_levels.push_back(Level { std::move(name), child->second, std::move(child->first), {} });
                    m_open.push_back(m_levels.size() - 1);
                    close_far_levels();
                    load(m_levels.back());
                    continue;
                }
                if (depth == 0)
                    return;
                std::string name = std::move(level.name);
                bool left = level.left_something;
                m_levels.pop_back();
                close_far_levels();
                if (!m_levels.back().fd && !reopen_current())
                    continue;
                Level& parent = m_levels.back();
                if (unlinkat(parent.fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                    parent.left_something = true;
                    // A folder that kept something already named is not named again.
                    fail(errno, left ? "" : describe_failure(path_of(depth - 1, name), errno));
                }
            }
        }

        fs::path m_root_path;
        int m_held; // the folder to remove, where only that one may be; -1 for whatever is at the path
        RemovalLog const& m_log;
        RemovalLimits m_limits;
        Clock::time_point m_deadline;
        bool m_left_too_deep = false;
        std::vector<Level> m_levels;
        std::vector<std::size_t> m_open; // depths whose descriptor is open
        int m_first_error = 0;
    };

}

std::expected<void, int> remove_tree(fs::path const& path, RemovalLog const& log, RemovalLimits const& limits)
{
    return TreeRemoval(path, log, limits).run();
}

std::expected<void, int> remove_held_tree(fs::path const& path, int held, RemovalLog const& log, RemovalLimits const& limits)
{
    return TreeRemoval(path, log, limits, held).run();
}

}
