#pragma once
// Opening a path that the file scope has already resolved, without following a symlink anywhere
// on the way: a link swapped in since the scope looked is refused, not followed. What was opened
// can then be judged by the path the kernel reports for the descriptor, and worked on only through
// that descriptor, so the check and the work act on the same file.

#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace kadenza::shell::fs_access {

// Closes on every path out.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // 0 or the error number of close().
    int close();

private:
    int m_fd = -1;
};

// How the components are walked: by the kernel in one call (openat2 with RESOLVE_NO_SYMLINKS), or
// one component at a time (openat with O_NOFOLLOW) where the kernel has no openat2.
enum class Walk { Kernel, Components };

// An O_PATH descriptor of the absolute path `path`, or the error number: ELOOP when a component
// (the last one too) is a symlink. The best walk the kernel offers is used unless one is named.
std::expected<FileDescriptor, int> open_no_follow(std::filesystem::path const& path);
std::expected<FileDescriptor, int> open_no_follow(std::filesystem::path const& path, Walk walk);

// The file behind an O_PATH descriptor, opened again for reading or writing (`flags`); the path
// is not looked up again.
std::expected<FileDescriptor, int> reopen(int path_fd, int flags);

// The path the kernel reports for an open descriptor.
std::expected<std::filesystem::path, int> opened_path(int fd);

// "/proc/self/fd/N": the descriptor as a path, for calls that take only paths.
std::string descriptor_link(int fd);

}
