/*
 * Opens an absolute path as an O_PATH descriptor while refusing a symlink at any component. It
 * first tries one openat2 call with RESOLVE_NO_SYMLINKS, and once the kernel refuses that call it
 * walks the path one component at a time from "/". The refusal is remembered in a process-wide
 * atomic flag, so later calls go straight to the walk. Descriptors are then opened again for I/O,
 * and their real path is read back, through their /proc/self/fd links, so the check and the work
 * act on the same file.
 */
#include "shell/plugins/fs/no_follow_open.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kadenza::shell::fs_access {

namespace fs = std::filesystem;

namespace {

    constexpr int kPathFlags = O_PATH | O_CLOEXEC;

    // Set once the kernel turns openat2 away: unknown to an old kernel (ENOSYS), or filtered by a
    // sandbox that predates it (which answers ENOSYS or EPERM). The component walk is as safe, only
    // slower.
    std::atomic<bool> g_kernel_walk_missing { false };

    // Only these two answers mean openat2 itself is unavailable; ENOENT, ELOOP and the like are
    // real answers about the path.
    bool kernel_walk_refused(int error) { return error == ENOSYS || error == EPERM; }

    std::expected<FileDescriptor, int> walk_in_kernel(fs::path const& path)
    {
        // Without O_NOFOLLOW a symlink as the last component is refused like any other.
        open_how how {};
        how.flags = kPathFlags;
        how.resolve = RESOLVE_NO_SYMLINKS;
        // Called through syscall; the size of open_how is passed so the kernel knows which layout
        // of the struct it gets.
        long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd < 0)
            return std::unexpected(errno);
        return FileDescriptor(static_cast<int>(fd));
    }

    std::expected<FileDescriptor, int> walk_components(fs::path const& path)
    {
        // The walk starts at "/", so a relative path has nothing to start from and is refused with
        // EINVAL.
        if (!path.is_absolute())
            return std::unexpected(EINVAL);
        FileDescriptor at(::open("/", kPathFlags | O_DIRECTORY));
        if (!at.valid())
            return std::unexpected(errno);
        for (auto const& component : path.relative_path()) {
            // A trailing separator yields an empty last element: "/a/b/" gives a, b, "", and
            // skipping it leaves the descriptor of b.
            if (component.empty())
                continue;
            // O_PATH with O_NOFOLLOW opens a symlink itself rather than failing; refuse it here.
            FileDescriptor next(::openat(at.get(), component.c_str(), kPathFlags | O_NOFOLLOW));
            if (!next.valid())
                return std::unexpected(errno);
            struct stat info { };
            if (::fstat(next.get(), &info) != 0)
                return std::unexpected(errno);
            if (S_ISLNK(info.st_mode))
                return std::unexpected(ELOOP);
            // The move assignment closes the previous folder, so at most two descriptors are open
            // at once; for "/" itself the loop never runs and the root is returned.
            at = std::move(next);
        }
        return at;
    }

}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep -1.
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close()
{
    // Released first, so the object reads -1 even when close fails, and a second close returns 0.
    int fd = release();
    if (fd < 0)
        return 0;
    return ::close(fd) == 0 ? 0 : errno;
}

std::expected<FileDescriptor, int> open_no_follow(fs::path const& path)
{
    // Relaxed order is enough: a thread that misses the store only tries openat2 once more before
    // falling back.
    if (!g_kernel_walk_missing.load(std::memory_order_relaxed)) {
        auto opened = walk_in_kernel(path);
        // An ELOOP or ENOENT from openat2 is returned as is, not retried by the walk.
        if (opened || !kernel_walk_refused(opened.error()))
            return opened;
        g_kernel_walk_missing.store(true, std::memory_order_relaxed);
    }
    return walk_components(path);
}

std::expected<FileDescriptor, int> open_no_follow(fs::path const& path, Walk walk)
{
    // Ignores the remembered flag and never falls back: Kernel on a kernel without openat2 returns
    // ENOSYS or EPERM.
    return walk == Walk::Kernel ? walk_in_kernel(path) : walk_components(path);
}

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::expected<FileDescriptor, int> reopen(int path_fd, int flags)
{
    // Opening the link reaches the file the descriptor holds, not whatever now stands under its
    // old name; O_CLOEXEC is added to any flags.
    FileDescriptor fd(::open(descriptor_link(path_fd).c_str(), flags | O_CLOEXEC));
    if (!fd.valid())
        return std::unexpected(errno);
    return fd;
}

std::expected<fs::path, int> opened_path(int fd)
{
    char target[PATH_MAX];
    ssize_t length = ::readlink(descriptor_link(fd).c_str(), target, sizeof target);
    if (length < 0)
        return std::unexpected(errno);
    // readlink does not add a terminator and cuts a long target short; a result that fills all
    // PATH_MAX bytes may be cut, so it becomes ENAMETOOLONG.
    if (static_cast<std::size_t>(length) == sizeof target)
        return std::unexpected(ENAMETOOLONG);
    return fs::path(std::string(target, static_cast<std::size_t>(length)));
}

}
