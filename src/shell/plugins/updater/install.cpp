#include "shell/plugins/updater/install.h"

#include "shell/plugins/updater/errors.h"

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <vector>

extern char** environ;

namespace kadenza::updater {

namespace fs = std::filesystem;

namespace {

    // The first folder receives the running bundle, the second the unpacked release.
    constexpr std::string_view kPreviousPrefix = "kadenza-previous-";
    constexpr std::string_view kReleasePrefix = "kadenza-release-";
    constexpr std::string_view kCurrentApp = "current_app";

    std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

    std::unexpected<std::string> os_failure(std::error_code const& error)
    {
        return std::unexpected(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }

    bool is_permission_error(int error_number) { return error_number == EACCES || error_number == EPERM; }

    std::expected<fs::path, std::string> make_temp_folder(fs::path const& root, std::string_view prefix)
    {
        std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            return os_failure(errno);
        return fs::path(pattern);
    }

    // Removes a temporary folder with its contents when the install ends, unless told to keep it.
    struct TempFolder {
        fs::path path;
        bool keep = false;
        ~TempFolder()
        {
            if (path.empty() || keep)
                return;
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };

    struct ArchiveReader {
        archive* a = archive_read_new();
        ~ArchiveReader() { archive_read_free(a); }
    };
    struct ArchiveWriter {
        archive* a = archive_write_disk_new();
        ~ArchiveWriter() { archive_write_free(a); }
    };

    std::string archive_text(archive* a)
    {
        char const* text = archive_error_string(a);
        return text ? text : "archive error";
    }

    std::string outside_error(std::string_view entry)
    {
        return "archive entry `" + std::string(entry) + "` would be written outside the new app";
    }

    // An archive path without its top folder, as relative components. None: the path is absolute or
    // climbs with "..", so it could leave the new bundle's folder.
    std::optional<std::vector<std::string>> inner_components(std::string_view path)
    {
        if (path.starts_with('/'))
            return std::nullopt;
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            auto part = path.substr(start, end - start);
            if (part == "..")
                return std::nullopt;
            if (!part.empty() && part != ".")
                parts.emplace_back(part);
            start = end + 1;
        }
        if (!parts.empty())
            parts.erase(parts.begin());
        return parts;
    }

    fs::path join(fs::path base, std::vector<std::string> const& parts)
    {
        for (auto const& part : parts)
            base /= part;
        return base;
    }

    // A symbolic link stays inside when its target, read from the link's own folder, never climbs
    // above the bundle's top.
    bool link_stays_inside(std::vector<std::string> const& link, std::string_view target)
    {
        if (target.empty() || target.starts_with('/'))
            return false;
        long depth = static_cast<long>(link.size()) - 1;
        std::size_t start = 0;
        while (start <= target.size()) {
            auto end = target.find('/', start);
            if (end == std::string_view::npos)
                end = target.size();
            auto part = target.substr(start, end - start);
            if (part == "..") {
                if (--depth < 0)
                    return false;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            start = end + 1;
        }
        return true;
    }

    // Unpacks entry by entry straight from memory into `target`.
    std::expected<void, std::string> unpack(std::span<std::uint8_t const> data, fs::path const& target)
    {
        ArchiveReader reader;
        archive_read_support_filter_gzip(reader.a);
        archive_read_support_format_tar(reader.a);
        if (archive_read_open_memory(reader.a, data.data(), data.size()) != ARCHIVE_OK)
            return std::unexpected(archive_text(reader.a));

        ArchiveWriter writer;
        // No owners restored; the stored permissions and times are. Writing through a symbolic link that
        // an earlier entry made is refused, as is any ".." the rewritten paths might still carry.
        archive_write_disk_set_options(
            writer.a, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

        archive_entry* entry = nullptr;
        std::optional<mode_t> top_mode;
        while (true) {
            int status = archive_read_next_header(reader.a, &entry);
            if (status == ARCHIVE_EOF) {
                // Folder permissions are applied last, so a read-only folder can still be filled.
                if (archive_write_close(writer.a) < ARCHIVE_WARN)
                    return std::unexpected(archive_text(writer.a));
                if (top_mode && chmod(target.c_str(), *top_mode) != 0)
                    return os_failure(errno);
                return {};
            }
            if (status < ARCHIVE_WARN)
                return std::unexpected(archive_text(reader.a));

            std::string const name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
            auto parts = inner_components(name);
            if (!parts)
                return std::unexpected(outside_error(name));

            auto type = archive_entry_filetype(entry);
            bool is_link = type == AE_IFLNK;
            char const* hardlink = archive_entry_hardlink(entry);
            if (type != AE_IFREG && type != AE_IFDIR && !is_link && !hardlink)
                return std::unexpected("archive entry `" + name + "` is neither a file, a folder nor a link");

            if (parts->empty()) {
                // The top folder itself: its permissions go to the new bundle's folder.
                if (type != AE_IFDIR)
                    return std::unexpected("archive entry `" + name + "` is not a folder");
                top_mode = archive_entry_perm(entry) & 07777;
                continue;
            }

            if (is_link) {
                char const* link_target = archive_entry_symlink(entry);
                if (!link_target || !link_stays_inside(*parts, link_target))
                    return std::unexpected(outside_error(name));
            }
            if (hardlink) {
                auto link_parts = inner_components(hardlink);
                if (!link_parts || link_parts->empty())
                    return std::unexpected(outside_error(name));
                archive_entry_set_hardlink(entry, join(target, *link_parts).c_str());
            }
            archive_entry_set_pathname(entry, join(target, *parts).c_str());

            if (archive_write_header(writer.a, entry) < ARCHIVE_WARN)
                return std::unexpected(archive_text(writer.a));
            if (archive_entry_size(entry) > 0) {
                void const* block;
                std::size_t size;
                la_int64_t offset;
                while ((status = archive_read_data_block(reader.a, &block, &size, &offset)) == ARCHIVE_OK) {
                    if (archive_write_data_block(writer.a, block, size, offset) < ARCHIVE_WARN)
                        return std::unexpected(archive_text(writer.a));
                }
                if (status != ARCHIVE_EOF)
                    return std::unexpected(archive_text(reader.a));
            }
            if (archive_write_finish_entry(writer.a) < ARCHIVE_WARN)
                return std::unexpected(archive_text(writer.a));
        }
    }

    int system_rename(fs::path const& from, fs::path const& to) { return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

    // Starts `argv` and waits for it; the exit status, or -1 when it could not start.
    int run_and_wait(std::vector<std::string> const& args)
    {
        std::vector<char*> argv;
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The new app's files changed under the bundle path; touching it tells the system to look again.
    void touch(fs::path const& bundle) { run_and_wait({ "touch", bundle.string() }); }

    std::string apple_script_string(std::string_view text)
    {
        std::string out;
        for (char c : text) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        return out;
    }

}

std::string os_error_text(int error_number)
{
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<fs::path, std::string> bundle_path_for(fs::path const& executable)
{
    if (executable.empty())
        return os_failure(ENOENT);
    fs::path folder = executable.parent_path();
    if (folder.empty())
        return std::unexpected(std::string(errors::kNoExtractPath));
    if (folder.string().find("Contents/MacOS") != std::string::npos) {
        fs::path bundle = folder.parent_path().parent_path();
        if (bundle.empty())
            return std::unexpected(std::string(errors::kNoExtractPath));
        return bundle;
    }
    return folder;
}

std::string shell_word(std::string_view text)
{
    // Inside single quotes the shell gives no character a meaning; a quote itself is closed, escaped
    // and reopened.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string admin_shell_command(fs::path const& bundle, fs::path const& replacement)
{
    return "rm -rf " + shell_word(bundle.string()) + " && mv -f " + shell_word(replacement.string()) + " " + shell_word(bundle.string());
}

std::string admin_apple_script(fs::path const& bundle, fs::path const& replacement)
{
    return "do shell script \"" + apple_script_string(admin_shell_command(bundle, replacement)) + "\" with administrator privileges";
}

std::expected<void, std::string> ShellAdminMover::replace(fs::path const& bundle, fs::path const& replacement)
{
    std::string command = admin_shell_command(bundle, replacement);
    std::promise<int> outcome;
    auto done = outcome.get_future();
    std::vector<std::string> args = m_elevation;
    args.insert(args.end(), { "/bin/sh", "-c", command });
    m_run_on_main([&] { outcome.set_value(run_and_wait(args)); });
    if (done.get() != 0)
        return std::unexpected(std::string(errors::kAdminMoveFailed));
    return {};
}

std::expected<void, std::string> install_bundle(
    std::span<std::uint8_t const> archive, fs::path const& bundle_path, InstallSettings const& settings)
{
    // Absolute paths only, so that no path handed to the administrator's shell reads as an option.
    std::error_code error;
    fs::path bundle = fs::absolute(bundle_path, error);
    if (error)
        return os_failure(error);
    fs::path root = settings.temp_root ? *settings.temp_root : fs::temp_directory_path(error);
    if (error)
        return os_failure(error);
    root = fs::absolute(root, error);
    if (error)
        return os_failure(error);

    auto previous_path = make_temp_folder(root, kPreviousPrefix);
    if (!previous_path)
        return std::unexpected(previous_path.error());
    TempFolder previous { *previous_path };
    auto release_path = make_temp_folder(root, kReleasePrefix);
    if (!release_path)
        return std::unexpected(release_path.error());
    TempFolder release { *release_path };

    // Resolved, so that a symbolic link in the temporary folder's own path (as on macOS) does not
    // count as writing through a link.
    fs::path unpack_target = fs::canonical(release.path, error);
    if (error)
        return os_failure(error);
    if (auto unpacked = unpack(archive, unpack_target); !unpacked)
        return std::unexpected(unpacked.error());

    auto rename_path = settings.rename ? settings.rename : system_rename;
    fs::path moved_bundle = previous.path / kCurrentApp;
    if (int failure = rename_path(bundle, moved_bundle); failure != 0) {
        if (!is_permission_error(failure))
            return os_failure(failure);
        if (!settings.admin)
            return std::unexpected(std::string(errors::kAdminMoveFailed));
        if (auto replaced = settings.admin->replace(bundle, release.path); !replaced)
            return std::unexpected(std::string(errors::kAdminMoveFailed));
    } else {
        if (fs::symlink_status(bundle, error).type() != fs::file_type::not_found && !error) {
            fs::remove_all(bundle, error);
            if (error) {
                rename_path(moved_bundle, bundle);
                return os_failure(error);
            }
        }
        if (int move_in = rename_path(release.path, bundle); move_in != 0) {
            // Never leave the bundle path empty: put the previous bundle back.
            if (rename_path(moved_bundle, bundle) != 0) {
                previous.keep = true;
                return std::unexpected(os_error_text(move_in) + "; the previous app was kept at " + moved_bundle.string());
            }
            return os_failure(move_in);
        }
    }

    touch(bundle);
    return {};
}

}
