// A permission gate on file opens, for window scenarios: every open of a gated file waits, the way a
// read from a slow network share waits, until the scenario lets it go. Built on fanotify, which needs
// root (CAP_SYS_ADMIN). The thread that first gates a file (the driver's main thread, which answers
// the scenario) passes at once, so the scenario can still rewrite a gated file.

#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kadenza::testing {

class ReadGate {
public:
    // How long an open may wait for its release before the gate lets it go and records a failure,
    // so that a scenario that never releases one still ends.
    static constexpr std::chrono::seconds kHoldLimit { 30 };

    ~ReadGate();

    // Nothing once `path` is gated, or why it cannot be gated here.
    std::optional<std::string> hold(std::string const& path);
    // Opens of `path` waiting now.
    int held(std::string const& path);
    // Lets the oldest waiting open of `path` go on; false when none waits.
    bool release(std::string const& path);
    // What the gate let go for want of a release.
    std::vector<std::string> failures();

private:
    struct File {
        dev_t device;
        ino_t inode;
        std::string path;
    };
    struct Waiting {
        int fd;
        std::string path;
        std::chrono::steady_clock::time_point since;
    };

    void watch();
    void let_go(int fd);
    std::optional<std::string> path_of(int fd);

    int m_fanotify = -1;
    pid_t m_own_thread = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_watcher;
    std::mutex m_mutex;
    std::vector<File> m_files;
    std::vector<Waiting> m_waiting;
    std::vector<std::string> m_failures;
};

}
