#pragma once
// An installed bundle of version 0.1.1, a release archive of 0.2.0 that replaces it, and the other
// users that race an install, for the tests of what an install leaves behind.

#include "shell/plugins/updater/install.h"
#include "support.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace updater_test {

void make_installed_bundle(std::filesystem::path const& bundle);
Bytes release_archive();
// "0.1.1" or "0.2.0" by the bundle's Info.plist; "" when there is none.
std::string version_in(std::filesystem::path const& bundle);
// Installs release_archive() over `bundle`: "ok" or the failure text.
std::string install_release(std::filesystem::path const& bundle, kadenza::updater::InstallSettings const&);

// A second account that is neither root nor unprivileged_account(), for a neighbour who races it.
std::optional<Account> neighbour_account();

// What a racing child and the test tell each other, in memory both see. The child works only while
// `pause` is false and says `paused` when it has stopped; `stop` ends it.
struct RaceFlags {
    std::atomic<bool> stop { false };
    std::atomic<bool> pause { true };
    std::atomic<bool> paused { false };
    std::atomic<long> count { 0 }; // what the child has done so far
    std::atomic<bool> ended { false }; // the child has stopped of its own accord
};

// A child running `step` as `account` again and again under the flags, until `stop`; or until
// `step` answers false, which sets `ended`. The flags live in shared memory owned by the object.
class RacingChild {
public:
    RacingChild(Account const&, std::function<bool(RaceFlags&)> step);
    ~RacingChild();
    RacingChild(RacingChild const&) = delete;
    RacingChild& operator=(RacingChild const&) = delete;
    RaceFlags& flags() { return *m_flags; }
    void pause_and_wait();
    void resume() { m_flags->pause = false; }
    // Stops the child; its exit status: 0, or 3 when it could not become the account.
    int finish();

private:
    RaceFlags* m_flags;
    pid_t m_pid = -1;
    int m_status = -1;
};

}
