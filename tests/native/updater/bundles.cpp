/*
 * Builds the updater fixtures. The installed bundle's executable prints 0.1.1, and its Info.plist
 * holds only that version between plist tags. The release tar.gz has the same layout at 0.2.0, so
 * after an install version_in tells which one is present. RacingChild forks a child that takes
 * another account and runs a step in a loop, steered through flags in memory shared with the
 * parent.
 */
#include "bundles.h"

#include <pwd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <thread>

namespace updater_test {

namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

void make_installed_bundle(fs::path const& bundle)
{
    fs::create_directories(bundle / "Contents/MacOS");
    write_file(bundle / "Contents/MacOS/kadenza", "#!/bin/sh\necho 0.1.1\n");
    fs::permissions(bundle / "Contents/MacOS/kadenza", fs::perms(0755));
    write_file(bundle / "Contents/Info.plist", "<plist>0.1.1</plist>");
}

Bytes release_archive()
{
    return make_tar_gz({
        { Kind::Directory, "Kadenza.app", "", 0755 },
        { Kind::Directory, "Kadenza.app/Contents", "", 0755 },
        { Kind::Directory, "Kadenza.app/Contents/MacOS", "", 0755 },
        { Kind::File, "Kadenza.app/Contents/MacOS/kadenza", "#!/bin/sh\necho 0.2.0\n", 0755 },
        { Kind::File, "Kadenza.app/Contents/Info.plist", "<plist>0.2.0</plist>", 0644 },
    });
}

std::string version_in(fs::path const& bundle)
{
    std::error_code error;
    if (!fs::is_regular_file(bundle / "Contents/Info.plist", error))
        return "";
    std::string text = read_text(bundle / "Contents/Info.plist");
    if (!text.starts_with("<plist>") || !text.ends_with("</plist>"))
        return "";
    // 7 is the length of <plist>, and 15 adds the 8 of </plist>: <plist>0.2.0</plist> gives 0.2.0.
    return text.substr(7, text.size() - 15);
}

std::string install_release(fs::path const& bundle, kadenza::updater::InstallSettings const& settings)
{
    Bytes archive = release_archive();
    auto result = kadenza::updater::install_bundle({ archive.data(), archive.size() }, bundle, "Contents/MacOS/kadenza", settings);
    return result ? "ok" : result.error();
}

std::optional<Account> neighbour_account()
{
    auto first = unprivileged_account();
    // Only root can act as another account, so any other user gets none.
    if (!first || geteuid() != 0)
        return std::nullopt;
    // Any unused number serves: root may become an account the system does not list.
    for (uid_t uid = first->uid - 1; uid > first->uid - 100; --uid)
        if (!getpwuid(uid))
            return Account { uid, static_cast<gid_t>(uid) };
    return std::nullopt;
}

RacingChild::RacingChild(Account const& account, std::function<bool(RaceFlags&)> step)
{
    // A shared anonymous mapping stays shared across fork, so the parent sees the flags the child
    // writes.
    void* shared = mmap(nullptr, sizeof(RaceFlags), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    // Placement new builds the atomics inside that memory.
    m_flags = new (shared) RaceFlags;
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        if (!become(account))
            _exit(3);
        while (!m_flags->stop) {
            // While asked to pause, the child only keeps saying it has paused.
            if (m_flags->pause) {
                m_flags->paused = true;
                continue;
            }
            if (!step(*m_flags)) {
                m_flags->ended = true;
                break;
            }
        }
        // Also set on the way out, so pause_and_wait returns once the child has ended.
        m_flags->paused = true;
        _exit(0);
    }
}

void RacingChild::pause_and_wait()
{
    m_flags->pause = true;
    // Cleared after asking, so only a child that has seen the request says it has stopped.
    m_flags->paused = false;
    while (!m_flags->paused)
        std::this_thread::yield();
}

int RacingChild::finish()
{
    if (m_pid > 0) {
        m_flags->stop = true;
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        // A child ended by a signal gives 128 plus the signal number, such as 137 for SIGKILL.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // -1 makes a second finish, such as the destructor's, return the kept status.
        m_pid = -1;
    }
    return m_status;
}

RacingChild::~RacingChild()
{
    finish();
    munmap(m_flags, sizeof(RaceFlags));
}

}
