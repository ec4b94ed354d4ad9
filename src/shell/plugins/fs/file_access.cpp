#include "shell/plugins/fs/file_access.h"

#include "shell/plugins/fs/no_follow_open.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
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

    // A folder opened without following links, and the name of the target in it.
    struct Target {
        FileDescriptor folder;
        std::string name;
    };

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

    void discard(Target const& target, TemporaryFile const& temporary)
    {
        if (!temporary.name.empty())
            ::unlinkat(target.folder.get(), temporary.name.c_str(), 0);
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

    // Makes room for `length` bytes before anything is overwritten; 0 or the error number. The file
    // keeps its content and length when there is no room.
    int reserve(int fd, std::size_t length)
    {
        struct stat before { };
        if (::fstat(fd, &before) != 0)
            return errno;
        if (length == 0)
            return 0;
        int error = ::fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0 ? 0 : errno;
        // Where the file system allocates no space ahead, the C library writes zeros into the holes.
        if (error == EOPNOTSUPP || error == ENOSYS)
            error = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
        if (error) {
            // A reservation that ran out part-way may have lengthened the file with zeros.
            struct stat after { };
            if (::fstat(fd, &after) == 0 && after.st_size != before.st_size)
                [[maybe_unused]] int ignored = ::ftruncate(fd, before.st_size);
        }
        return error;
    }

    // The space is reserved first, so a full disk fails the write with the old content untouched;
    // the new bytes then go over the old from the start and the file is cut to their length.
    std::expected<void, std::string> write_in_place(FileDescriptor file, std::string_view shown, std::span<std::uint8_t const> bytes)
    {
        if (int error = reserve(file.get(), bytes.size()))
            return failure(kWriteFailed, shown, error);
        if (int error = write_all(file.get(), bytes))
            return failure(kWriteFailed, shown, error);
        if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0)
            return failure(kWriteFailed, shown, errno);
        return sync_and_close(std::move(file), shown);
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
        Target target { std::move(*folder), file->filename().native() };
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

    std::expected<void, std::string> append(Target const& target, bool exists, std::string_view shown, std::span<std::uint8_t const> bytes)
    {
        int flags = kWriteFlags | O_APPEND | (exists ? 0 : O_CREAT | O_EXCL);
        FileDescriptor fd(::openat(target.folder.get(), target.name.c_str(), flags, 0666));
        if (!fd.valid())
            return failure(kOpenFailed, shown, errno);
        if (auto regular = expect_regular(fd.get(), shown); !regular)
            return regular;
        return write_through(std::move(fd), shown, bytes);
    }

    // Moves a complete named temporary file over the target (beside it, for a new file that must
    // not replace one); 0 or the error number, the temporary file removed on failure.
    int move_over(Target const& target, TemporaryFile const& temporary, bool create_new)
    {
        int moved = create_new
            ? ::renameat2(target.folder.get(), temporary.name.c_str(), target.folder.get(), target.name.c_str(), RENAME_NOREPLACE)
            : ::renameat(target.folder.get(), temporary.name.c_str(), target.folder.get(), target.name.c_str());
        if (moved == 0)
            return 0;
        int error = errno;
        discard(target, temporary);
        return error;
    }

    // The whole content replaced through a temporary file. `existing` is the target's status when
    // there is one.
    std::expected<void, std::string> replace(Target const& target, std::optional<struct stat> const& existing, std::string_view shown,
        std::span<std::uint8_t const> bytes, bool create_new, Temporary kind)
    {
        // The rename below would replace a file the user may not write; refuse it as opening would.
        // The descriptor also serves a write in place where the folder takes no new file.
        FileDescriptor in_place;
        if (existing) {
            // Readable too where allowed: the C library's reservation looks at the old bytes.
            in_place = FileDescriptor(::openat(target.folder.get(), target.name.c_str(), (kWriteFlags & ~O_WRONLY) | O_RDWR));
            if (!in_place.valid() && lacks_permission(errno))
                in_place = FileDescriptor(::openat(target.folder.get(), target.name.c_str(), kWriteFlags));
            if (!in_place.valid())
                return failure(kOpenFailed, shown, errno);
            if (auto regular = expect_regular(in_place.get(), shown); !regular)
                return regular;
        }

        mode_t mode = existing ? (existing->st_mode & 07777) : 0666; // a new file gets 0666 less the umask
        auto temporary = create_temporary(target, mode, kind);
        if (!temporary) {
            if (existing && lacks_permission(temporary.error()))
                return write_in_place(std::move(in_place), shown, bytes);
            return failure(kOpenFailed, shown, temporary.error());
        }
        auto give_up = [&](int error) {
            discard(target, *temporary);
            return failure(kWriteFailed, shown, error);
        };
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
            if (error && existing && lacks_permission(error))
                return write_in_place(std::move(in_place), shown, bytes);
            if (error)
                return failure(error == EEXIST && create_new ? kOpenFailed : kWriteFailed, shown, error);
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

std::expected<Bytes, std::string> read_file(FileScope const& scope, std::string_view shown)
{
    auto target = open_target(scope, shown, kReadFailed);
    if (!target)
        return std::unexpected(target.error());
    // O_PATH opens a symlink itself rather than following it; one here was swapped in since.
    FileDescriptor opened(::openat(target->folder.get(), target->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid())
        return failure(kOpenFailed, shown, errno);

    struct stat info { };
    if (::fstat(opened.get(), &info) != 0)
        return failure(kOpenFailed, shown, errno);
    if (S_ISLNK(info.st_mode))
        return failure(kOpenFailed, shown, ELOOP);
    if (S_ISDIR(info.st_mode))
        return failure(kReadFailed, shown, EISDIR);
    if (!S_ISREG(info.st_mode))
        return failure(kOpenFailed, shown, kNotRegularFile);
    if (static_cast<std::uint64_t>(info.st_size) > kReadLimit)
        return failure(kReadFailed, shown, kTooLarge);
    auto fd = reopen(opened.get(), O_RDONLY);
    if (!fd)
        return failure(kOpenFailed, shown, fd.error());

    // Read straight into the answer, sized from the file's length; keep reading past it in case
    // the file grows, up to the limit.
    Bytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    std::uint8_t spill[1 << 16];
    for (;;) {
        bool into_answer = used < bytes.size();
        std::uint8_t* target = into_answer ? bytes.data() + used : spill;
        std::size_t room = into_answer ? bytes.size() - used : sizeof spill;
        ssize_t got = ::read(fd->get(), target, room);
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

std::expected<void, std::string> write_file(
    FileScope const& scope, std::string_view shown, std::span<std::uint8_t const> bytes, WriteOptions options, Temporary kind)
{
    auto target = open_target(scope, shown, kOpenFailed);
    if (!target)
        return std::unexpected(target.error());
    auto existing = look_at(*target, shown, options);
    if (!existing)
        return std::unexpected(existing.error());
    if (options.append)
        return append(*target, existing->has_value(), shown, bytes);
    return replace(*target, *existing, shown, bytes, options.create_new, kind);
}

}
