#pragma once
// Replacing the application bundle with a verified release archive (gzip-compressed tar whose top
// folder is the new bundle). The archive is unpacked as a stream into a fresh working folder on the
// bundle's file system; only when the whole release stands there, complete and leading nowhere
// outside itself, is it exchanged with the installed bundle in one step, so that a bundle, the
// previous or the new one, is in place at every instant.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::updater {

// The folder an install replaces: the ".app" folder when the executable sits in Contents/MacOS,
// otherwise the executable's own folder.
std::expected<std::filesystem::path, std::string> bundle_path_for(std::filesystem::path const& executable);

// Where the running executable lies inside its application bundle, "Contents/MacOS/<name>", when
// its folder is named exactly "MacOS" and that folder's parent exactly "Contents". None otherwise:
// then no install may replace the folder that bundle_path_for() names, a folder of other programs
// the executable merely lies in.
std::optional<std::filesystem::path> executable_in_bundle(std::filesystem::path const& executable);

// The replacement done with administrator rights when the bundle's folder refuses us: delete the
// bundle, then move the unpacked release to its place. Any error means the step failed or was refused.
class AdminMover {
public:
    virtual ~AdminMover() = default;
    virtual std::expected<void, std::string> replace(std::filesystem::path const& bundle, std::filesystem::path const& replacement) = 0;
};

// The two-step command, each path one shell word whatever it contains.
std::string shell_word(std::string_view text);
std::string admin_shell_command(std::filesystem::path const& bundle, std::filesystem::path const& replacement);
// The command as an AppleScript that asks for an administrator's credentials (the macOS form).
std::string admin_apple_script(std::filesystem::path const& bundle, std::filesystem::path const& replacement);

// This system's stand-in for the AppleScript step: runs admin_shell_command() with /bin/sh, through
// `elevation` (polkit's pkexec, which asks for an administrator's credentials as macOS does), on the
// thread that `run_on_main` hands it to, and waits for the outcome. Without pkexec, or when the user
// refuses, the command does not run at all, so an unprivileged "rm -rf" can never empty the bundle
// and then fail to move the new one in.
class ShellAdminMover : public AdminMover {
public:
    using MainRunner = std::function<void(std::function<void()>)>;
    explicit ShellAdminMover(MainRunner run_on_main, std::vector<std::string> elevation = { "pkexec" })
        : m_run_on_main(std::move(run_on_main))
        , m_elevation(std::move(elevation))
    {
    }
    std::expected<void, std::string> replace(std::filesystem::path const& bundle, std::filesystem::path const& replacement) override;

private:
    MainRunner m_run_on_main;
    std::vector<std::string> m_elevation;
};

struct InstallSettings {
    std::optional<std::filesystem::path> temp_root; // none: the system's temporary folder
    std::shared_ptr<AdminMover> admin; // none: a refused move fails the install
    // Renames a path and answers 0 or the errno value; none means the system's rename. Tests put
    // one here that fails a chosen step.
    std::function<int(std::filesystem::path const& from, std::filesystem::path const& to)> rename;
    // Exchanges two paths in one step, in the same way; none means renameat2's RENAME_EXCHANGE.
    // Tests put one here that refuses, as some file systems do.
    std::function<int(std::filesystem::path const& a, std::filesystem::path const& b)> exchange;
    // Changes the unpacked release's folder mode in the same way; none means chmod. Tests put one
    // here that answers as a file system that stores no modes does.
    std::function<int(std::filesystem::path const& folder, mode_t mode)> change_mode;
    // Called as the install reaches each of its steps; tests end the process there.
    std::function<void(std::string_view step)> on_step;
    // Takes the lines about what the clean-up left behind; none means standard error.
    std::function<void(std::string_view line)> log;
    // Runs the removal of what earlier installs left away from the install, so that it holds up
    // neither the install's answer nor the restart: run_in_background, or in tests where they can
    // wait for it. None: it is not run.
    std::function<void(std::function<void()> job)> in_background;
};

// `bundle` must be a folder named "<name>.app". `executable` is the running executable's path inside
// it: the release must hold, in Contents/MacOS, what the restart will start from it (the executable
// its Info.plist names, or one of the running executable's name) and its owner must be able to
// start it, or the install fails before anything moves.
std::expected<void, std::string> install_bundle(std::span<std::uint8_t const> archive, std::filesystem::path const& bundle,
    std::filesystem::path const& executable, InstallSettings const&);

// Hands the removal of the working folders that earlier installs left, in the temporary folder and
// beside `bundle`, to the settings' `in_background`. Each install does so as it ends, and the
// application once it has started.
void start_removing_abandoned_working_folders(std::filesystem::path const& bundle, InstallSettings const&);

// Runs `job` on a thread of its own whose disk reads and writes wait for an idle disk; the process
// may end before it is done.
void run_in_background(std::function<void()> job);

}
