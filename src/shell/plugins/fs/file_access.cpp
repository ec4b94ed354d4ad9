#include "shell/plugins/fs/file_access.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kadenza::shell::fs_access {

namespace fs = std::filesystem;

namespace {

    constexpr std::string_view kJsonContentType = "application/json";
    constexpr int kTemporaryNameAttempts = 16;

    std::string failure(std::string_view what, std::string_view shown, int error)
    {
        std::string text(what);
        text += shown;
        text += kWithError;
        text += system_error_text(error);
        return text;
    }

    // Closes on every path out; the write path checks close() itself before renaming.
    class FileDescriptor {
    public:
        explicit FileDescriptor(int fd)
            : m_fd(fd)
        {
        }
        FileDescriptor(FileDescriptor const&) = delete;
        FileDescriptor& operator=(FileDescriptor const&) = delete;
        ~FileDescriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        int get() const { return m_fd; }
        bool valid() const { return m_fd >= 0; }
        int release()
        {
            int fd = m_fd;
            m_fd = -1;
            return fd;
        }

    private:
        int m_fd;
    };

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

    std::string temporary_name(fs::path const& file)
    {
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937_64 generator { std::random_device {}() };
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
        std::string name = ".";
        name += file.filename().native();
        name += ".kadenza-";
        for (int i = 0; i < 8; ++i)
            name += kAlphabet[pick(generator)];
        return name;
    }

    // Writes in place: for appends, and for targets that are not regular files (a device, a pipe),
    // which a rename would replace instead of writing to.
    std::expected<void, std::string> write_in_place(
        fs::path const& file, std::string_view shown, std::span<std::uint8_t const> bytes, int flags)
    {
        FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0666));
        if (!fd.valid())
            return std::unexpected(failure(kOpenFailed, shown, errno));
        if (int error = write_all(fd.get(), bytes))
            return std::unexpected(failure(kWriteFailed, shown, error));
        if (::close(fd.release()) != 0)
            return std::unexpected(failure(kWriteFailed, shown, errno));
        return {};
    }

    void sync_folder(fs::path const& folder)
    {
        FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid())
            ::fsync(fd.get());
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

std::expected<Bytes, std::string> read_file(fs::path const& file, std::string_view shown)
{
    // The scope resolved every symlink; one swapped in since then is refused, not followed.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return std::unexpected(failure(kOpenFailed, shown, errno));

    // Read straight into the answer, sized from the file's length; keep reading past it in case
    // the file grows or reports no length.
    Bytes bytes;
    struct stat info { };
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    std::uint8_t spill[1 << 16];
    for (;;) {
        bool into_answer = used < bytes.size();
        std::uint8_t* target = into_answer ? bytes.data() + used : spill;
        std::size_t room = into_answer ? bytes.size() - used : sizeof spill;
        ssize_t got = ::read(fd.get(), target, room);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(failure(kReadFailed, shown, errno));
        }
        if (got == 0)
            break;
        if (into_answer)
            used += static_cast<std::size_t>(got);
        else
            bytes.insert(bytes.end(), spill, spill + got), used = bytes.size();
    }
    bytes.resize(used);
    return bytes;
}

std::expected<void, std::string> write_file(
    fs::path const& file, std::string_view shown, std::span<std::uint8_t const> bytes, WriteOptions options)
{
    struct stat target { };
    bool exists = ::stat(file.c_str(), &target) == 0;
    if (!exists && errno != ENOENT)
        return std::unexpected(failure(kOpenFailed, shown, errno));
    if (exists && S_ISDIR(target.st_mode))
        return std::unexpected(failure(kOpenFailed, shown, EISDIR));
    if (exists && options.create_new)
        return std::unexpected(failure(kOpenFailed, shown, EEXIST));
    if (!exists && !options.create && !options.create_new)
        return std::unexpected(failure(kOpenFailed, shown, ENOENT));

    if (options.append)
        return write_in_place(file, shown, bytes, O_APPEND | (exists ? 0 : O_CREAT | O_EXCL));
    if (exists && !S_ISREG(target.st_mode))
        return write_in_place(file, shown, bytes, O_TRUNC | O_NONBLOCK);

    if (exists) {
        // The rename below would replace a file the user may not write; refuse it as opening would.
        FileDescriptor probe(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!probe.valid())
            return std::unexpected(failure(kOpenFailed, shown, errno));
    }

    auto folder = file.parent_path();
    fs::path temporary;
    int fd = -1;
    mode_t mode = exists ? (target.st_mode & 07777) : 0666; // a new file gets 0666 less the umask
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
        temporary = folder / temporary_name(file);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(failure(kOpenFailed, shown, errno));
    }
    if (fd < 0)
        return std::unexpected(failure(kOpenFailed, shown, EEXIST));
    FileDescriptor output(fd);

    auto discard = [&](int error) {
        ::unlink(temporary.c_str());
        return std::unexpected(failure(kWriteFailed, shown, error));
    };
    if (exists) {
        // Keep the target's permissions and, where we may, its owner.
        ::fchmod(output.get(), mode);
        [[maybe_unused]] int ignored = ::fchown(output.get(), target.st_uid, target.st_gid);
    }
    if (int error = write_all(output.get(), bytes))
        return discard(error);
    if (::fsync(output.get()) != 0)
        return discard(errno);
    if (::close(output.release()) != 0)
        return discard(errno);

    if (options.create_new) {
        // Someone may have made the file since the check above; never replace it.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
            int error = errno;
            ::unlink(temporary.c_str());
            return std::unexpected(failure(error == EEXIST ? kOpenFailed : kWriteFailed, shown, error));
        }
    } else if (::rename(temporary.c_str(), file.c_str()) != 0) {
        return discard(errno);
    }
    sync_folder(folder);
    return {};
}

}
