/*
 * Holds other processes' opens of chosen files until the test releases them, using a fanotify
 * open-permission mark. The first successful fanotify_init in hold starts a watcher thread. The
 * watcher queues each open event for a registered file in m_waiting, where it stays until release,
 * the destructor or the time limit allows it. m_mutex guards m_files, m_waiting and m_failures,
 * which both threads share.
 */
#include "read_gate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kadenza::testing {

ReadGate::~ReadGate()
{
    if (!m_watcher.joinable())
        return;
    // Set before join so the watcher's loop, which wakes at least every 200 ms, sees it and exits.
    // Opens still held are then allowed, so no opener stays blocked.
    m_stopping = true;
    m_watcher.join();
    for (auto const& waiting : m_waiting)
        let_go(waiting.fd);
    ::close(m_fanotify);
}

std::optional<std::string> ReadGate::hold(std::string const& path)
{
    if (m_fanotify < 0) {
        // FAN_REPORT_TID makes event->pid the opening thread's id, which watch compares against
        // this calling thread.
        m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (m_fanotify < 0)
            return std::string("fanotify is not available here: ") + std::strerror(errno);
        m_own_thread = ::gettid();
        m_watcher = std::thread([this] { watch(); });
    }
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return "cannot gate " + path + ": " + std::strerror(errno);
    // Known before its first open can reach the watcher.
    std::lock_guard lock(m_mutex);
    m_files.push_back({ info.st_dev, info.st_ino, path });
    if (::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) == 0)
        return std::nullopt;
    // The entry is dropped again when marking fails, so path_of never matches a file that is not
    // watched.
    m_files.pop_back();
    return "cannot gate " + path + ": " + std::strerror(errno);
}

int ReadGate::held(std::string const& path)
{
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (auto const& waiting : m_waiting)
        count += waiting.path == path;
    return count;
}

bool ReadGate::release(std::string const& path)
{
    std::lock_guard lock(m_mutex);
    // Entries are appended in arrival order, so each call allows only the oldest held open of
    // path.
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->path != path)
            continue;
        let_go(it->fd);
        m_waiting.erase(it);
        return true;
    }
    return false;
}

std::vector<std::string> ReadGate::failures()
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

void ReadGate::let_go(int fd)
{
    // Answers the permission event with allow and closes the event's fd; the write result is
    // discarded.
    fanotify_response response { fd, FAN_ALLOW };
    (void)!::write(m_fanotify, &response, sizeof response);
    ::close(fd);
}

std::optional<std::string> ReadGate::path_of(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (auto const& file : m_files) {
        // Matching is by device and inode, so another path string naming the same file still finds
        // the registered entry.
        if (file.device == info.st_dev && file.inode == info.st_ino)
            return file.path;
    }
    return std::nullopt;
}

void ReadGate::watch()
{
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!m_stopping) {
        pollfd ready { m_fanotify, POLLIN, 0 };
        if (::poll(&ready, 1, 200) > 0) {
            ssize_t got = ::read(m_fanotify, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (; got > 0 && FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
                // An event without an fd has nothing to answer, so it is skipped.
                if (event->fd < 0)
                    continue;
                std::optional<std::string> path;
                // Opens from the gate's own thread, and opens of files not in m_files, are allowed
                // at once instead of held.
                if (event->pid != m_own_thread)
                    path = path_of(event->fd);
                if (!path) {
                    let_go(event->fd);
                    continue;
                }
                std::lock_guard lock(m_mutex);
                m_waiting.push_back({ event->fd, *path, std::chrono::steady_clock::now() });
            }
        }
        std::lock_guard lock(m_mutex);
        auto now = std::chrono::steady_clock::now();
        std::erase_if(m_waiting, [&](Waiting const& waiting) {
            // An open held for kHoldLimit or longer is allowed and recorded in m_failures, so a
            // missing release is reported instead of blocking forever.
            if (now - waiting.since < kHoldLimit)
                return false;
            m_failures.push_back("an open of " + waiting.path + " waited " + std::to_string(kHoldLimit.count())
                + " s and was never released; the gate let it go");
            let_go(waiting.fd);
            return true;
        });
    }
}

}
