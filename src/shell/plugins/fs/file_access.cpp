#include "shell/plugins/fs/file_access.h"

#include "shell/plugins/fs/no_follow_open.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <optional>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace kadenza::shell::fs_access {

namespace fs = std::filesystem;

namespace {

    constexpr std::string_view kJsonContentType = "application/json";
    constexpr int kTemporaryNameAttempts = 16;
    // Never wait for a pipe's other end, never take a terminal as the controlling one.
    constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

    using Failure = std::unexpected<std::string>;

    Failure failure(std::string_view what, std::string_view shown, std::string_view error)
    {
        std::string text(what);
        text += shown;
        text += kWithError;
        text += error;
        return Failure(std::move(text));
    }

    Failure failure(std::string_view what, std::string_view shown, int error) { return failure(what, shown, system_error_text(error)); }

    Failure forbidden(std::string_view shown) { return Failure(std::string(kForbiddenPathPrefix) + std::string(shown)); }

    // 0 on success, otherwise the error number.
    int write_all(int fd, std::span<std::uint8_t const> bytes)
    {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return 0;
    }

    std::string temporary_name(std::string const& file)
    {
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937_64 generator { std::random_device {}() };
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
        std::string name = ".";
        name += file;
        name += ".kadenza-";
        for (int i = 0; i < 8; ++i)
            name += kAlphabet[pick(generator)];
        return name;
    }

    // Runs `make` with fresh temporary names until one is free; the error number otherwise.
    template<typename Make> std::expected<std::string, int> with_free_name(std::string const& file, Make make)
    {
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            auto name = temporary_name(file);
            if (make(name))
                return name;
            if (errno != EEXIST)
                return std::unexpected(errno);
        }
        return std::unexpected(EEXIST);
    }

    using Target = WriteTarget;

    // A temporary file in the target's folder; `name` stays empty while it is unnamed.
    struct TemporaryFile {
        FileDescriptor fd;
        std::string name;
    };

    std::expected<TemporaryFile, int> create_temporary(Target const& target, mode_t mode, Temporary kind)
    {
        if (kind == Temporary::Unnamed) {
            FileDescriptor fd(::openat(target.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (fd.valid())
                return TemporaryFile { std::move(fd), {} };
            // The file system (or an old kernel) has no unnamed files: fall back to a named one.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return std::unexpected(errno);
        }
        FileDescriptor fd;
        auto name = with_free_name(target.name, [&](std::string const& candidate) {
            fd = FileDescriptor(::openat(target.folder.get(), candidate.c_str(), kWriteFlags | O_CREAT | O_EXCL, mode));
            return fd.valid();
        });
        if (!name)
            return std::unexpected(name.error());
        return TemporaryFile { std::move(fd), std::move(*name) };
    }

    bool remove(Target const& target, std::string const& name)
    {
        return ::unlinkat(target.folder.get(), name.c_str(), 0) == 0 || errno == ENOENT;
    }

    // Removes a named temporary file. Where the file system refuses (NTFS while the disk is full),
    // the file is emptied, which gives its room back, closed and removed again. Answers where it
    // stays when it still cannot go; an unnamed one goes with its descriptor.
    std::optional<std::string> discard(Target const& target, TemporaryFile& temporary, std::string_view shown)
    {
        if (temporary.name.empty() || remove(target, temporary.name))
            return std::nullopt;
        if (!temporary.fd.valid())
            temporary.fd = FileDescriptor(::openat(target.folder.get(), temporary.name.c_str(), kWriteFlags));
        if (temporary.fd.valid() && ::ftruncate(temporary.fd.get(), 0) == 0)
            ::fsync(temporary.fd.get());
        temporary.fd.close();
        if (remove(target, temporary.name))
            return std::nullopt;
        return (fs::path(shown).parent_path() / temporary.name).native();
    }

    // A failed write's text, which says where its temporary file stays if it could not be removed.
    Failure discarded(Target const& target, TemporaryFile& temporary, std::string_view what, std::string_view shown, int error)
    {
        auto text = failure(what, shown, error);
        if (auto left = discard(target, temporary, shown))
            text.error() += std::string(kTemporaryLeftAt) + *left;
        return text;
    }

    void sync_folder(Target const& target)
    {
        FileDescriptor fd(::openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid())
            ::fsync(fd.get());
    }

    bool lacks_permission(int error) { return error == EACCES || error == EPERM; }

    // An open descriptor is refused unless it is a regular file: a device or pipe swapped in after the
    // folder was looked at.
    std::expected<void, std::string> expect_regular(int fd, std::string_view shown)
    {
        struct stat info { };
        if (::fstat(fd, &info) != 0)
            return failure(kOpenFailed, shown, errno);
        if (!S_ISREG(info.st_mode))
            return failure(kOpenFailed, shown, kNotRegularFile);
        return {};
    }

    std::expected<void, std::string> sync_and_close(FileDescriptor file, std::string_view shown)
    {
        if (::fsync(file.get()) != 0)
            return failure(kWriteFailed, shown, errno);
        if (int error = file.close())
            return failure(kWriteFailed, shown, error);
        return {};
    }

    std::expected<void, std::string> write_through(FileDescriptor file, std::string_view shown, std::span<std::uint8_t const> bytes)
    {
        if (int error = write_all(file.get(), bytes))
            return failure(kWriteFailed, shown, error);
        return sync_and_close(std::move(file), shown);
    }

    struct Range {
        off_t start;
        off_t length;
    };

    // The holes of the file's first `length` bytes, in order. Asking where data lies needs no read
    // permission. A file system that cannot tell reports the whole file as data.
    std::vector<Range> holes_in(int fd, off_t length)
    {
        std::vector<Range> holes;
        for (off_t at = 0; at < length;) {
            off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO)
                    holes.push_back({ at, length - at });
                break;
            }
            if (data > at)
                holes.push_back({ at, std::min(data, length) - at });
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0)
                break;
            at = hole;
        }
        return holes;
    }

    // The old content of a file that can be read back, kept to put back should the write fail:
    // its data, range by range, and its length, so its holes come back as holes.
    struct Kept {
        off_t length = 0;
        std::vector<std::pair<Range, Bytes>> data;
    };

    std::optional<Kept> keep(int fd, off_t length)
    {
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR || static_cast<std::uint64_t>(length) > kReadLimit)
            return std::nullopt;
        Kept kept { length, {} };
        off_t at = 0;
        auto keep_range = [&](off_t start, off_t end) {
            Bytes bytes(static_cast<std::size_t>(end - start));
            std::size_t used = 0;
            while (used < bytes.size()) {
                ssize_t got = ::pread(fd, bytes.data() + used, bytes.size() - used, start + static_cast<off_t>(used));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                used += static_cast<std::size_t>(got);
            }
            kept.data.push_back({ Range { start, end - start }, std::move(bytes) });
            return true;
        };
        for (auto const& hole : holes_in(fd, length)) {
            if (hole.start > at && !keep_range(at, hole.start))
                return std::nullopt;
            at = hole.start + hole.length;
        }
        if (at < length && !keep_range(at, length))
            return std::nullopt;
        return kept;
    }

    // Empties the file and writes the kept content back: the space it takes is what emptying it
    // gave back, unless another program took that meanwhile.
    void put_back(int fd, Kept const& kept)
    {
        if (::ftruncate(fd, 0) != 0)
            return;
        for (auto const& [range, bytes] : kept.data) {
            if (::lseek(fd, range.start, SEEK_SET) < 0 || write_all(fd, bytes) != 0)
                return;
        }
        if (::ftruncate(fd, kept.length) == 0)
            ::fsync(fd);
    }

    int write_at_start(int fd, std::span<std::uint8_t const> bytes)
    {
        if (::lseek(fd, 0, SEEK_SET) < 0)
            return errno;
        return write_all(fd, bytes);
    }

    // Where the file system writes every change to a new place, overwriting a file needs room for
    // all of it anew while its old blocks are still held; the file is emptied first, as a plain
    // rewrite would, and the new length reserved in what that gave back. A failure puts the old
    // content back.
    int rewrite_from_empty(int fd, std::span<std::uint8_t const> bytes, Kept const& kept)
    {
        int error = 0;
        // The blocks freed count as free only once the file system has committed the change.
        if (::ftruncate(fd, 0) != 0 || ::syncfs(fd) != 0)
            error = errno;
        if (!error && !bytes.empty() && ::fallocate(fd, 0, 0, static_cast<off_t>(bytes.size())) != 0 && errno != EOPNOTSUPP)
            error = errno;
        if (!error)
            error = write_at_start(fd, bytes);
        if (!error && ::fsync(fd) != 0)
            error = errno;
        if (error)
            put_back(fd, kept);
        return error;
    }

    bool has_shared_extents(int fd)
    {
        constexpr unsigned kBatch = 64;
        alignas(struct fiemap) std::uint8_t buffer[sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent)] {};
        auto* map = reinterpret_cast<struct fiemap*>(buffer);
        for (std::uint64_t at = 0;;) {
            *map = {};
            map->fm_start = at;
            map->fm_length = FIEMAP_MAX_OFFSET - at;
            map->fm_extent_count = kBatch;
            if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
                return false;
            for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
                auto const& extent = map->fm_extents[i];
                if (extent.fe_flags & FIEMAP_EXTENT_SHARED)
                    return true;
                if (extent.fe_flags & FIEMAP_EXTENT_LAST)
                    return false;
                at = extent.fe_logical + extent.fe_length;
            }
        }
    }

    // Writes zeros where the file has none on disk: over holes (which read as zeros) and past its
    // end. Reads nothing, so a file the user may write but not read is served too.
    int fill_with_zeros(int fd, Range range)
    {
        static std::uint8_t const zeros[1 << 16] {};
        for (off_t at = range.start, end = range.start + range.length; at < end;) {
            auto step = static_cast<std::size_t>(std::min<off_t>(end - at, sizeof zeros));
            ssize_t written = ::pwrite(fd, zeros, step, at);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return errno;
            at += written;
        }
        return 0;
    }

    // Whether the disk shows room for `bytes` more as this user may take it.
    bool free_room_for(int fd, std::uint64_t bytes)
    {
        struct statvfs disk { };
        return ::fstatvfs(fd, &disk) != 0 || bytes <= std::uint64_t { disk.f_bavail } * disk.f_frsize;
    }

    // Where the file is written over where it stands, only its holes and what lies past its end
    // need room; those are reserved before anything is overwritten, and blocks shared with another
    // file are first made the file's own. A reservation that fails gives back what it took.
    class InPlaceReservation {
    public:
        InPlaceReservation(int fd, off_t old_length, Kept const* kept)
            : m_fd(fd)
            , m_old_length(old_length)
            , m_kept(kept)
        {
        }

        int reserve(off_t length)
        {
            off_t overlap = std::min(length, m_old_length);
            m_shared = overlap > 0 && has_shared_extents(m_fd);
            if (m_shared && ::fallocate(m_fd, FALLOC_FL_UNSHARE_RANGE, 0, overlap) != 0 && errno != EOPNOTSUPP)
                return give_back(errno);
            std::vector<Range> wanted;
            for (auto const& hole : holes_in(m_fd, overlap))
                wanted.push_back(hole);
            if (length > m_old_length)
                wanted.push_back({ m_old_length, length - m_old_length });
            // Where the disk plainly lacks the room, nothing is taken that would have to be given
            // back: a file system's own records of a reservation do not always shrink again.
            if (!could_hold(wanted))
                return ENOSPC;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                m_taken.push_back(wanted[i]);
                if (int error = allocate(wanted, i))
                    return give_back(error);
            }
            return 0;
        }

        // After the reservation held, for a write that failed all the same.
        void undo_write()
        {
            if (m_kept)
                put_back(m_fd, *m_kept);
        }

    private:
        int allocate(std::vector<Range> const& wanted, std::size_t index)
        {
            if (!m_zeros) {
                if (::fallocate(m_fd, 0, wanted[index].start, wanted[index].length) == 0)
                    return 0;
                if (errno != EOPNOTSUPP)
                    return errno;
                m_zeros = true;
                // Zeros written by hand cannot be taken back without hole punching, which such a file
                // system lacks, nor by putting back the old content of a file that cannot be read:
                // they are written only when the disk shows room for all of them.
                if (!m_kept && !room_for(wanted, index))
                    return ENOSPC;
            }
            return fill_with_zeros(m_fd, wanted[index]);
        }

        static std::uint64_t total_from(std::vector<Range> const& wanted, std::size_t from)
        {
            std::uint64_t total = 0;
            for (std::size_t i = from; i < wanted.size(); ++i)
                total += static_cast<std::uint64_t>(wanted[i].length);
            return total;
        }

        bool room_for(std::vector<Range> const& wanted, std::size_t from) { return free_room_for(m_fd, total_from(wanted, from)); }

        // Whether anyone could take all of `wanted`: the blocks kept back for the administrator
        // count too, so only a reservation bound to fail is refused here.
        bool could_hold(std::vector<Range> const& wanted)
        {
            struct statvfs disk { };
            return ::fstatvfs(m_fd, &disk) != 0 || total_from(wanted, 0) <= std::uint64_t { disk.f_bfree } * disk.f_frsize;
        }

        // The old content put back whole where it can be: that also frees what the file system took
        // for its own records of the reservation. Otherwise the holes filled are punched again.
        int give_back(int error)
        {
            if (m_kept && !m_shared) {
                put_back(m_fd, *m_kept);
                return error;
            }
            for (auto const& range : m_taken) {
                off_t end = std::min(range.start + range.length, m_old_length);
                if (end > range.start)
                    ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, range.start, end - range.start);
            }
            [[maybe_unused]] int ignored = ::ftruncate(m_fd, m_old_length);
            return error;
        }

        int m_fd;
        off_t m_old_length;
        Kept const* m_kept;
        std::vector<Range> m_taken;
        bool m_zeros = false;
        // Emptying the file would free none of the shared blocks, so putting it back would need room anew.
        bool m_shared = false;
    };

    bool writes_out_of_place(int fd)
    {
        struct statfs info { };
        return ::fstatfs(fd, &info) == 0 && info.f_type == BTRFS_SUPER_MAGIC;
    }

    // The file either ends up with exactly the new bytes or, when the write fails, with its old
    // content byte for byte and the disk's space as it was.
    int overwrite(int fd, std::span<std::uint8_t const> bytes)
    {
        struct stat info { };
        if (::fstat(fd, &info) != 0)
            return errno;
        auto kept = keep(fd, info.st_size);
        bool out_of_place = writes_out_of_place(fd);
        if (out_of_place && kept && !has_shared_extents(fd))
            return rewrite_from_empty(fd, bytes, *kept);

        // Written over where it stands, every block needs a new one while the old is still held, and
        // no reservation ahead says so: without the room for all the new bytes nothing is written.
        if (out_of_place && !free_room_for(fd, bytes.size()))
            return ENOSPC;

        InPlaceReservation reservation(fd, info.st_size, kept ? &*kept : nullptr);
        if (int error = reservation.reserve(static_cast<off_t>(bytes.size())))
            return error;
        int error = write_at_start(fd, bytes);
        if (!error && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
            error = errno;
        if (!error && ::fsync(fd) != 0)
            error = errno;
        if (error)
            reservation.undo_write();
        return error;
    }

    std::expected<void, std::string> write_in_place(
        FileDescriptor const& standing, std::string_view shown, std::span<std::uint8_t const> bytes, WriteTurn* turn)
    {
        // Readable too where allowed, so the old bytes can be put back. The descriptor's own link
        // is followed, to the file held.
        constexpr int kFlags = kWriteFlags & ~O_NOFOLLOW;
        auto opened = reopen(standing.get(), (kFlags & ~O_WRONLY) | O_RDWR);
        if (!opened && lacks_permission(opened.error()))
            opened = reopen(standing.get(), kFlags);
        if (!opened)
            return failure(kOpenFailed, shown, opened.error());
        auto file = std::move(*opened);
        if (turn)
            turn->writes_in_place(key_of(file.get()));
        if (int error = overwrite(file.get(), bytes))
            return failure(kWriteFailed, shown, error);
        if (int error = file.close())
            return failure(kWriteFailed, shown, error);
        return {};
    }

    // Gives a complete unnamed temporary file a name in the folder: a fresh temporary name, or the
    // target's own for a new file that must not replace one.
    std::expected<void, std::string> name_temporary(Target const& target, TemporaryFile& temporary, std::string_view shown, bool create_new)
    {
        auto link = descriptor_link(temporary.fd.get());
        auto name_as = [&](std::string const& name) {
            return ::linkat(AT_FDCWD, link.c_str(), target.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        };
        if (create_new) {
            if (name_as(target.name))
                return {};
            int error = errno;
            return failure(error == EEXIST ? kOpenFailed : kWriteFailed, shown, error);
        }
        auto name = with_free_name(target.name, name_as);
        if (!name)
            return failure(kWriteFailed, shown, name.error());
        temporary.name = std::move(*name);
        return {};
    }

    // The folder of the file to work on, opened without following links and judged by the path the
    // kernel reports for it, with the file's name in it. The file itself is judged by that name in
    // that folder, not by what the kernel reports for it once open: a file replaced or removed
    // meanwhile has no name left. `what` heads the error when the path names no file (the root).
    std::expected<Target, std::string> open_target(FileScope const& scope, std::string_view shown, std::string_view what)
    {
        auto file = scope.check(shown);
        if (!file)
            return std::unexpected(file.error());
        if (file->filename().empty())
            return failure(what, shown, EISDIR);
        auto folder = open_no_follow(file->parent_path());
        if (!folder)
            return failure(kOpenFailed, shown, folder.error());
        Target target { std::move(*folder), file->filename().native(), {} };
        auto real_folder = opened_path(target.folder.get());
        if (!real_folder)
            return failure(kOpenFailed, shown, real_folder.error());
        if (!scope.allows(*real_folder / target.name))
            return forbidden(shown);
        return target;
    }

    // What stands at the target's name: nothing, or a regular file (its status).
    std::expected<std::optional<struct stat>, std::string> look_at(Target const& target, std::string_view shown, WriteOptions options)
    {
        struct stat info { };
        if (::fstatat(target.folder.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return failure(kOpenFailed, shown, errno);
            if (!options.create && !options.create_new)
                return failure(kOpenFailed, shown, ENOENT);
            return std::nullopt;
        }
        if (S_ISDIR(info.st_mode))
            return failure(kOpenFailed, shown, EISDIR);
        // The scope resolved every link, so one here was swapped in since.
        if (S_ISLNK(info.st_mode))
            return failure(kOpenFailed, shown, ELOOP);
        if (!S_ISREG(info.st_mode))
            return failure(kOpenFailed, shown, kNotRegularFile);
        if (options.create_new)
            return failure(kOpenFailed, shown, EEXIST);
        return info;
    }

    std::expected<void, std::string> append(
        Target const& target, bool exists, std::string_view shown, std::span<std::uint8_t const> bytes, WriteTurn* turn)
    {
        int flags = kWriteFlags | O_APPEND | (exists ? 0 : O_CREAT | O_EXCL);
        FileDescriptor fd(::openat(target.folder.get(), target.name.c_str(), flags, 0666));
        if (!fd.valid())
            return failure(kOpenFailed, shown, errno);
        if (auto regular = expect_regular(fd.get(), shown); !regular)
            return regular;
        if (turn)
            turn->writes_in_place(key_of(fd.get()));
        return write_through(std::move(fd), shown, bytes);
    }

    // Moves a complete named temporary file over the target (beside it, for a new file that must
    // not replace one); 0 or the error number.
    int move_over(Target const& target, TemporaryFile const& temporary, bool create_new)
    {
        int moved = create_new
            ? ::renameat2(target.folder.get(), temporary.name.c_str(), target.folder.get(), target.name.c_str(), RENAME_NOREPLACE)
            : ::renameat(target.folder.get(), temporary.name.c_str(), target.folder.get(), target.name.c_str());
        return moved == 0 ? 0 : errno;
    }

    // The whole content replaced through a temporary file. `existing` is the target's status when
    // there is one.
    std::expected<void, std::string> replace(Target const& target, std::optional<struct stat> const& existing, std::string_view shown,
        std::span<std::uint8_t const> bytes, bool create_new, Temporary kind, WriteTurn* turn)
    {
        // The file is opened for writing only once it is written in place: an overlay copies a
        // file up to its upper layer when it is opened so, which a save through a new file would
        // leave behind when it fails. Until then it is held as a path, which serves the checks.
        FileDescriptor in_place;
        if (existing) {
            in_place = FileDescriptor(::openat(target.folder.get(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!in_place.valid())
                return failure(kOpenFailed, shown, errno);
            if (auto regular = expect_regular(in_place.get(), shown); !regular)
                return regular;
            // The rename below would replace a file the user may not write; refuse it as opening would.
            if (::faccessat(in_place.get(), "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0)
                return failure(kOpenFailed, shown, errno);
        }

        mode_t mode = existing ? (existing->st_mode & 07777) : 0666; // a new file gets 0666 less the umask
        auto temporary = create_temporary(target, mode, kind);
        if (!temporary) {
            if (existing && lacks_permission(temporary.error()))
                return write_in_place(in_place, shown, bytes, turn);
            return failure(kOpenFailed, shown, temporary.error());
        }
        // The new inode joins the file's order before it can stand under the name.
        if (turn)
            turn->names(key_of(temporary->fd.get()));
        auto give_up = [&](int error, std::string_view what = kWriteFailed) { return discarded(target, *temporary, what, shown, error); };
        if (existing) {
            // Keep the target's permissions and, where we may, its owner.
            ::fchmod(temporary->fd.get(), mode);
            [[maybe_unused]] int ignored = ::fchown(temporary->fd.get(), existing->st_uid, existing->st_gid);
        }
        if (int error = write_all(temporary->fd.get(), bytes))
            return give_up(error);
        if (::fsync(temporary->fd.get()) != 0)
            return give_up(errno);
        bool unnamed = temporary->name.empty();
        if (unnamed) {
            if (auto named = name_temporary(target, *temporary, shown, create_new); !named)
                return named;
        }
        if (int error = temporary->fd.close())
            return give_up(error);

        // An unnamed file made new already stands under the target's name.
        if (!(unnamed && create_new)) {
            int error = move_over(target, *temporary, create_new);
            // A folder may let us make files yet not replace this one (sticky, and the file another's).
            if (error && existing && lacks_permission(error) && !discard(target, *temporary, shown))
                return write_in_place(in_place, shown, bytes, turn);
            if (error)
                return give_up(error, error == EEXIST && create_new ? kOpenFailed : kWriteFailed);
        }
        sync_folder(target);
        return {};
    }

}

std::string system_error_text(int error) { return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")"; }

WriteOptions parse_write_options(std::string const* header)
{
    WriteOptions options;
    if (!header)
        return options;
    auto json = nlohmann::json::parse(*header, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return options;
    auto flag = [&](char const* key, bool& target) {
        auto it = json.find(key);
        if (it != json.end() && it->is_boolean())
            target = it->get<bool>();
    };
    flag("append", options.append);
    flag("create", options.create);
    flag("createNew", options.create_new);
    return options;
}

std::expected<WriteRequest, std::string> parse_write_request(Invocation const& call)
{
    if (auto const* type = call.header("content-type"); type && type->starts_with(kJsonContentType))
        return std::unexpected(std::string(kUnexpectedBody));
    auto const* path = call.header("path");
    if (!path || path->empty())
        return std::unexpected(std::string(kMissingFilePath));
    WriteRequest request;
    request.path = percent_decode(*path);
    if (!is_valid_utf8(request.path))
        return std::unexpected(std::string(kPathNotUtf8));
    request.options = parse_write_options(call.header("options"));
    return request;
}

std::expected<ReadTarget, std::string> look_up_read(FileScope const& scope, std::string_view shown)
{
    auto target = open_target(scope, shown, kReadFailed);
    if (!target)
        return std::unexpected(target.error());
    // O_PATH opens a symlink itself rather than following it; one here was swapped in since.
    FileDescriptor opened(::openat(target->folder.get(), target->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid())
        return failure(kOpenFailed, shown, errno);
    auto key = key_of(opened.get());
    return ReadTarget { std::move(opened), std::move(key) };
}

std::expected<Bytes, std::string> read_from(ReadTarget const& target, std::string_view shown)
{
    struct stat info { };
    if (::fstat(target.file.get(), &info) != 0)
        return failure(kOpenFailed, shown, errno);
    if (S_ISLNK(info.st_mode))
        return failure(kOpenFailed, shown, ELOOP);
    if (S_ISDIR(info.st_mode))
        return failure(kReadFailed, shown, EISDIR);
    if (!S_ISREG(info.st_mode))
        return failure(kOpenFailed, shown, kNotRegularFile);
    if (static_cast<std::uint64_t>(info.st_size) > kReadLimit)
        return failure(kReadFailed, shown, kTooLarge);
    auto fd = reopen(target.file.get(), O_RDONLY);
    if (!fd)
        return failure(kOpenFailed, shown, fd.error());

    // Read straight into the answer, sized from the file's length; keep reading past it in case
    // the file grows, up to the limit.
    Bytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    std::uint8_t spill[1 << 16];
    for (;;) {
        bool into_answer = used < bytes.size();
        std::uint8_t* into = into_answer ? bytes.data() + used : spill;
        std::size_t room = into_answer ? bytes.size() - used : sizeof spill;
        ssize_t got = ::read(fd->get(), into, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(kReadFailed, shown, errno);
        }
        if (got == 0)
            break;
        if (into_answer)
            used += static_cast<std::size_t>(got);
        else
            bytes.insert(bytes.end(), spill, spill + got), used = bytes.size();
        if (used > kReadLimit)
            return failure(kReadFailed, shown, kTooLarge);
    }
    bytes.resize(used);
    return bytes;
}

std::expected<Bytes, std::string> read_file(FileScope const& scope, std::string_view shown)
{
    auto target = look_up_read(scope, shown);
    if (!target)
        return std::unexpected(target.error());
    return read_from(*target, shown);
}

std::expected<WriteTarget, std::string> look_up_write(FileScope const& scope, std::string_view shown)
{
    auto target = open_target(scope, shown, kOpenFailed);
    if (!target)
        return std::unexpected(target.error());
    // A file not there yet (or no regular file, which the write refuses) is known by its folder and name.
    struct stat info { };
    if (::fstatat(target->folder.get(), target->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        target->key = { info.st_dev, info.st_ino, {} };
    } else {
        target->key = key_of(target->folder.get());
        target->key.name = target->name;
    }
    return target;
}

std::expected<void, std::string> write_to(WriteTarget const& target, std::string_view shown, std::span<std::uint8_t const> bytes,
    WriteOptions options, WriteTurn* turn, Temporary kind)
{
    auto existing = look_at(target, shown, options);
    if (!existing)
        return std::unexpected(existing.error());
    if (options.append)
        return append(target, existing->has_value(), shown, bytes, turn);
    return replace(target, *existing, shown, bytes, options.create_new, kind, turn);
}

std::expected<void, std::string> write_file(
    FileScope const& scope, std::string_view shown, std::span<std::uint8_t const> bytes, WriteOptions options, Temporary kind)
{
    auto target = look_up_write(scope, shown);
    if (!target)
        return std::unexpected(target.error());
    return write_to(*target, shown, bytes, options, nullptr, kind);
}

}
