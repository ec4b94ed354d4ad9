#include "shell/plugins/updater/install.h"

#include "common/text.h"

#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/folder_tree.h"
#include "shell/plugins/updater/release_start.h"
#include "shell/plugins/updater/unpack.h"
#include "shell/plugins/updater/working_folders.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace kadenza::updater {

namespace fs = std::filesystem;

namespace {

    std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(errors::os_error_text(error_number)); }

    std::unexpected<std::string> os_failure(std::error_code const& error)
    {
        return std::unexpected(error.message() + " (os error " + std::to_string(error.value()) + ")");
    }

    bool is_permission_error(int error_number) { return error_number == EACCES || error_number == EPERM || error_number == EROFS; }

    // Answers of a file system that cannot exchange two paths in one step.
    bool exchange_unsupported(int error_number)
    {
        return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP || error_number == ENOTSUP;
    }

    // Removes a working folder with its contents when the install ends, unless told to keep it,
    // and holds its lock until then.
    struct WorkingFolder {
        fs::path path;
        UniqueFd lock;
        RemovalLog const& log;
        bool keep = false;
        explicit WorkingFolder(RemovalLog const& removal_log)
            : log(removal_log)
        {
        }
        WorkingFolder(WorkingFolder const&) = delete;
        WorkingFolder& operator=(WorkingFolder const&) = delete;
        ~WorkingFolder()
        {
            if (!path.empty() && !keep)
                (void)remove_tree(path, log);
        }
    };

    // Whether two folders lie on one mounted file system, so that a path renames from one to the other.
    bool on_one_file_system(fs::path const& a, fs::path const& b)
    {
        struct statx first { };
        struct statx second { };
        if (statx(AT_FDCWD, a.c_str(), 0, STATX_MNT_ID, &first) != 0 || statx(AT_FDCWD, b.c_str(), 0, STATX_MNT_ID, &second) != 0)
            return true; // the install's own steps report what is wrong with either
        if (first.stx_dev_major != second.stx_dev_major || first.stx_dev_minor != second.stx_dev_minor)
            return false;
        bool both_know_the_mount = (first.stx_mask & STATX_MNT_ID) && (second.stx_mask & STATX_MNT_ID);
        return !both_know_the_mount || first.stx_mnt_id == second.stx_mnt_id;
    }

    struct WorkingFolders {
        explicit WorkingFolders(RemovalLog const& log)
            : previous(log)
            , release(log)
        {
        }
        WorkingFolder previous, release;
        // They lie on another file system than the bundle because its folder took none of them.
        bool elsewhere_for_lack_of_rights = false;
    };

    std::expected<void, int> make_working_folders(WorkingFolders& folders, fs::path const& root, std::string const& hide)
    {
        for (auto [folder, prefix] : { std::pair { &folders.previous, kPreviousPrefix }, std::pair { &folders.release, kReleasePrefix } }) {
            auto made = make_locked_folder(root, hide + std::string(prefix));
            if (!made)
                return std::unexpected(made.error());
            folder->path = std::move(made->path);
            folder->lock = std::move(made->lock);
        }
        return {};
    }

    // In the temporary folder when it lies on the bundle's file system; otherwise beside the
    // bundle, hidden, so that the swap never crosses file systems.
    std::expected<void, std::string> place_working_folders(WorkingFolders& folders, fs::path const& temp_root, fs::path const& bundle)
    {
        fs::path beside = bundle.parent_path();
        if (!on_one_file_system(temp_root, beside)) {
            auto made = make_working_folders(folders, beside, std::string(kHiddenPrefix));
            if (made)
                return {};
            if (!is_permission_error(made.error()))
                return os_failure(made.error());
            (void)remove_tree(folders.previous.path, folders.previous.log);
            folders.previous.path.clear();
            folders.previous.lock.reset();
            folders.elsewhere_for_lack_of_rights = true;
        }
        if (auto made = make_working_folders(folders, temp_root, ""); !made)
            return os_failure(made.error());
        return {};
    }

    int system_rename(fs::path const& from, fs::path const& to) { return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

    int system_exchange(fs::path const& a, fs::path const& b)
    {
        return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
    }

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

    void log_to_standard_error(std::string_view line)
    {
        std::fprintf(stderr, "updater: %.*s\n", static_cast<int>(line.size()), line.data());
    }

    // Only an application bundle is ever replaced. A folder of another name may hold Contents/MacOS
    // because a release was unpacked by hand into it (Downloads, say), beside the user's other files.
    bool names_an_app_bundle(fs::path const& bundle)
    {
        fs::path name = bundle.has_filename() ? bundle.filename() : bundle.parent_path().filename();
        return name.native().ends_with(".app");
    }

    // The installed bundle while it is replaced. Locked, so that once it stands in a working folder
    // no removal of abandoned folders takes it while its install still works on it. Moving a folder
    // to another one changes its "..", which needs write permission on the folder itself: a
    // read-only bundle of the installing user is given it, and gets its mode back where the install
    // fails.
    class PreviousBundle {
    public:
        explicit PreviousBundle(fs::path const& bundle)
            : m_folder(open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
        {
            if (!m_folder)
                return;
            (void)try_lock(m_folder.get());
            struct stat status { };
            if (fstat(m_folder.get(), &status) != 0 || status.st_uid != geteuid() || (status.st_mode & S_IWUSR))
                return;
            mode_t const mode = status.st_mode & 07777;
            if (fchmod(m_folder.get(), mode | S_IWUSR) == 0)
                m_mode = mode;
        }
        PreviousBundle(PreviousBundle const&) = delete;
        PreviousBundle& operator=(PreviousBundle const&) = delete;
        ~PreviousBundle()
        {
            if (m_mode && !m_replaced)
                (void)fchmod(m_folder.get(), *m_mode);
        }
        void replaced() { m_replaced = true; }

    private:
        UniqueFd m_folder;
        std::optional<mode_t> m_mode; // what it had, where it was given write permission
        bool m_replaced = false;
    };

    // Whether a folder renamed on this file system still holds what it held: some that store no
    // modes lose it (fusefat does). Its listing says so; a look-up by name may still be answered
    // from what the kernel remembers. `working` is an empty working folder there.
    bool renamed_folders_keep_their_contents(fs::path const& working)
    {
        fs::path const before = working / "rename-check";
        fs::path const after = working / "rename-check-renamed";
        std::error_code error;
        bool kept = fs::create_directory(before, error) && close(open((before / "kept").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) == 0
            && std::rename(before.c_str(), after.c_str()) == 0 && folder_names(after) == std::vector<std::string> { "kept" };
        (void)remove_tree(before);
        (void)remove_tree(after);
        return kept;
    }

    int system_change_mode(fs::path const& path, mode_t mode) { return chmod(path.c_str(), mode) == 0 ? 0 : errno; }

    // The stored permissions, but with the owner's rights the swap needs to move the folder; the
    // rest follows once it is in place. A file system that stores no modes (FAT through FUSE) cannot
    // change them: the modes it gives serve where they let the owner in, and where it keeps what a
    // folder holds when the folder is renamed.
    std::expected<void, std::string> give_owner_rights(WorkingFolders const& folders, mode_t top_mode, InstallSettings const& settings)
    {
        auto change_mode = settings.change_mode ? settings.change_mode : system_change_mode;
        int const error = change_mode(folders.release.path, top_mode | S_IRWXU);
        if (error == 0)
            return {};
        struct stat status { };
        bool const stores_no_modes = error == ENOSYS || error == EOPNOTSUPP;
        if (stores_no_modes && stat(folders.release.path.c_str(), &status) == 0 && (status.st_mode & S_IRWXU) == S_IRWXU
            && renamed_folders_keep_their_contents(folders.previous.path))
            return {};
        return os_failure(error);
    }

    // Where the file system cannot exchange: the bundle is renamed away, then the release renamed
    // in; should that fail, the bundle is renamed back.
    std::expected<void, std::string> move_in_two_steps(fs::path const& bundle, WorkingFolders& folders, InstallSettings const& settings,
        std::function<int(fs::path const&, fs::path const&)> const& rename_path, std::function<void(std::string_view)> const& step)
    {
        fs::path moved_bundle = folders.previous.path / kCurrentApp;
        if (int failure = rename_path(bundle, moved_bundle); failure != 0) {
            if (!is_permission_error(failure))
                return os_failure(failure);
            if (!settings.admin)
                return std::unexpected(std::string(errors::kAdminMoveFailed));
            if (auto replaced = settings.admin->replace(bundle, folders.release.path); !replaced)
                return std::unexpected(std::string(errors::kAdminMoveFailed));
            return {};
        }
        step("moved aside");
        // Never leave the bundle path empty: put the previous bundle back, or keep it where it is.
        auto put_back = [&](int failure) -> std::unexpected<std::string> {
            int back = rename_path(moved_bundle, bundle);
            if (back == 0)
                return os_failure(failure);
            folders.previous.keep = true;
            folders.previous.log(escape_for_log(
                "kept the previous app at " + moved_bundle.string() + ": it could not be put back: " + errors::os_error_text(back)));
            return std::unexpected(errors::os_error_text(failure) + "; the previous app was kept at " + moved_bundle.string());
        };
        std::error_code error;
        if (fs::symlink_status(bundle, error).type() != fs::file_type::not_found && !error) {
            if (auto removed = remove_tree(bundle, folders.previous.log); !removed)
                return put_back(removed.error());
        }
        if (int move_in = rename_path(folders.release.path, bundle); move_in != 0)
            return put_back(move_in);
        // No longer anybody's only copy: any removal of abandoned folders may take it now.
        (void)rename_path(moved_bundle, folders.previous.path / kReplacedApp);
        step("moved in");
        return {};
    }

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

std::optional<fs::path> executable_in_bundle(fs::path const& executable)
{
    fs::path folder = executable.parent_path();
    if (executable.filename().empty() || folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents")
        return std::nullopt;
    return fs::path("Contents") / "MacOS" / executable.filename();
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

namespace {

    RemovalLog removal_log(InstallSettings const& settings)
    {
        return settings.log ? RemovalLog(settings.log) : RemovalLog(log_to_standard_error);
    }

    // The bundle and the temporary folder an install works in, as absolute paths, so that no path
    // handed to the administrator's shell reads as an option.
    struct InstallPlaces {
        fs::path bundle;
        fs::path temp_root;
    };

    std::expected<InstallPlaces, std::string> install_places(fs::path const& bundle_path, InstallSettings const& settings)
    {
        std::error_code error;
        fs::path bundle = fs::absolute(bundle_path, error);
        if (error)
            return os_failure(error);
        if (!names_an_app_bundle(bundle))
            return std::unexpected(std::string(errors::kNoExtractPath));
        fs::path root = settings.temp_root ? *settings.temp_root : fs::temp_directory_path(error);
        if (error)
            return os_failure(error);
        root = fs::absolute(root, error);
        if (error)
            return os_failure(error);
        return InstallPlaces { std::move(bundle), std::move(root) };
    }

    std::expected<void, std::string> replace_bundle(
        std::span<std::uint8_t const> archive, fs::path const& bundle_path, fs::path const& executable, InstallSettings const& settings)
    {
        auto step = [&](std::string_view name) {
            if (settings.on_step)
                settings.on_step(name);
        };
        auto places = install_places(bundle_path, settings);
        if (!places)
            return std::unexpected(places.error());
        fs::path const& bundle = places->bundle;
        fs::path const& root = places->temp_root;

        RemovalLog const log = removal_log(settings);
        std::optional<PreviousBundle> previous;
        WorkingFolders folders(log);
        if (auto placed = place_working_folders(folders, root, bundle); !placed)
            return placed;
        step("folders");

        auto unpacked = unpack_release(archive, folders.release.path, step);
        if (!unpacked)
            return std::unexpected(unpacked.error());
        // No layout mistake of a release may put an app that cannot start in place of one that can.
        mode_t const top_mode = unpacked->top_mode;
        if (auto starts = check_release_starts(folders.release.path, executable.filename().string(), top_mode); !starts)
            return starts;
        if (auto rights = give_owner_rights(folders, top_mode, settings); !rights)
            return rights;
        step("unpacked");

        previous.emplace(bundle);
        auto exchange = settings.exchange ? settings.exchange : system_exchange;
        int failure = exchange(folders.release.path, bundle);
        if (failure == 0) {
            // The previous bundle now stands where the release was, and goes with that folder.
            step("exchanged");
        } else if (exchange_unsupported(failure)) {
            auto rename_path = settings.rename ? settings.rename : system_rename;
            if (auto moved = move_in_two_steps(bundle, folders, settings, rename_path, step); !moved)
                return moved;
        } else if (is_permission_error(failure) || (failure == EXDEV && folders.elsewhere_for_lack_of_rights)) {
            if (!settings.admin)
                return std::unexpected(std::string(errors::kAdminMoveFailed));
            if (auto replaced = settings.admin->replace(bundle, folders.release.path); !replaced)
                return std::unexpected(std::string(errors::kAdminMoveFailed));
        } else {
            return os_failure(failure);
        }
        previous->replaced();
        if ((top_mode & S_IRWXU) != S_IRWXU)
            chmod(bundle.c_str(), top_mode);

        touch(bundle);
        step("touched");
        return {};
    }

}

std::expected<void, std::string> install_bundle(
    std::span<std::uint8_t const> archive, fs::path const& bundle, fs::path const& executable, InstallSettings const& settings)
{
    auto installed = replace_bundle(archive, bundle, executable, settings);
    // This install's own working folders are free now: what their removal left goes with the rest.
    start_removing_abandoned_working_folders(bundle, settings);
    return installed;
}

void start_removing_abandoned_working_folders(fs::path const& bundle_path, InstallSettings const& settings)
{
    if (!settings.in_background)
        return;
    auto places = install_places(bundle_path, settings);
    if (!places)
        return;
    settings.in_background([places = std::move(*places), log = removal_log(settings)] {
        remove_abandoned_working_folders(places.temp_root, places.bundle, log);
    });
}

void run_in_background(std::function<void()> job)
{
    try {
        std::thread([job = std::move(job)] {
            constexpr int kWhoThread = 1; // IOPRIO_WHO_PROCESS, which with 0 means this thread
            constexpr int kIdleClass = 3; // IOPRIO_CLASS_IDLE
            (void)syscall(SYS_ioprio_set, kWhoThread, 0, kIdleClass << 13);
            job();
        }).detach();
    } catch (std::system_error const&) {
        // No thread to be had: the remains wait for a later install or start.
    }
}

}
