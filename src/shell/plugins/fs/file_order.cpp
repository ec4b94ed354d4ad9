#include "shell/plugins/fs/file_order.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace kadenza::shell::fs_access {

// The calls on one file. Its writes wait in the order they arrived; `ready` once every write that
// arrived before it has looked its file up.
struct FileQueue {
    struct Waiting {
        bool ready = false;
        std::move_only_function<void(WriteTurn&)> work;
    };
    std::set<FileKey> keys;
    std::map<std::uint64_t, Waiting> writes;
    bool writing = false;
    bool in_place = false;
    std::size_t readers = 0;
    std::vector<std::move_only_function<void()>> held_reads;

    bool idle() const { return writes.empty() && !writing && readers == 0 && held_reads.empty(); }
};

FileKey key_of(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return {};
    return { info.st_dev, info.st_ino, {} };
}

struct FileOrder::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t next = 0;
    // Writes that arrived and have not yet looked their file up.
    std::set<std::uint64_t> looking_up;
    std::map<FileKey, std::shared_ptr<FileQueue>> queues;

    std::shared_ptr<FileQueue> queue_of(FileKey const& key)
    {
        auto& queue = queues[key];
        if (!queue) {
            queue = std::make_shared<FileQueue>();
            queue->keys.insert(key);
        }
        return queue;
    }

    void name(std::shared_ptr<FileQueue> const& queue, FileKey const& key)
    {
        if (queues.emplace(key, queue).second)
            queue->keys.insert(key);
    }

    void forget_if_idle(FileQueue const& queue)
    {
        if (!queue.idle())
            return;
        for (auto const& key : queue.keys) {
            auto it = queues.find(key);
            if (it != queues.end() && it->second.get() == &queue)
                queues.erase(it);
        }
    }

    // Runs the queue's writes on this thread for as long as the next is ready and none runs, and
    // after each the reads it held back.
    void run(std::unique_lock<std::mutex>& lock, FileOrder& order, std::shared_ptr<FileQueue> const& queue)
    {
        while (!queue->writing && !queue->writes.empty() && queue->writes.begin()->second.ready) {
            auto next = queue->writes.extract(queue->writes.begin());
            queue->writing = true;
            lock.unlock();
            WriteTurn turn(order, queue);
            next.mapped().work(turn);
            lock.lock();
            queue->writing = false;
            queue->in_place = false;
            auto reads = std::move(queue->held_reads);
            queue->held_reads.clear();
            queue->readers += reads.size();
            for (auto& read : reads) {
                lock.unlock();
                read();
                lock.lock();
                --queue->readers;
                changed.notify_all();
            }
        }
        forget_if_idle(*queue);
    }
};

FileOrder::FileOrder()
    : m_state(std::make_unique<State>())
{
}

FileOrder::~FileOrder() = default;

FileOrder::Ticket::~Ticket()
{
    if (!m_order)
        return;
    auto& state = *m_order->m_state;
    std::lock_guard lock(state.mutex);
    state.looking_up.erase(m_number);
    state.changed.notify_all();
}

FileOrder::Ticket FileOrder::arrive()
{
    std::lock_guard lock(m_state->mutex);
    auto number = m_state->next++;
    m_state->looking_up.insert(number);
    return Ticket(this, number);
}

void FileOrder::write(Ticket ticket, FileKey const& key, std::move_only_function<void(WriteTurn&)> work)
{
    auto number = ticket.m_number;
    ticket.m_order = nullptr;
    auto& state = *m_state;
    std::unique_lock lock(state.mutex);
    auto queue = state.queue_of(key);
    queue->writes.emplace(number, FileQueue::Waiting { false, std::move(work) });
    state.looking_up.erase(number);
    state.changed.notify_all();
    // Every write that arrived before this one is looking its file up right now (workers take
    // calls in the order they arrived): a short wait, after which it stands in its queue.
    state.changed.wait(lock, [&] { return state.looking_up.empty() || *state.looking_up.begin() > number; });
    queue->writes[number].ready = true;
    state.run(lock, *this, queue);
}

void FileOrder::read(FileKey const& key, std::move_only_function<void()> work)
{
    auto& state = *m_state;
    std::unique_lock lock(state.mutex);
    auto queue = state.queue_of(key);
    if (queue->in_place) {
        queue->held_reads.push_back(std::move(work));
        return;
    }
    ++queue->readers;
    lock.unlock();
    work();
    lock.lock();
    --queue->readers;
    state.changed.notify_all();
    state.forget_if_idle(*queue);
}

void WriteTurn::names(FileKey const& key)
{
    auto& state = *m_order.m_state;
    std::lock_guard lock(state.mutex);
    state.name(m_queue, key);
}

void WriteTurn::writes_in_place(FileKey const& key)
{
    auto& state = *m_order.m_state;
    std::unique_lock lock(state.mutex);
    state.name(m_queue, key);
    m_queue->in_place = true;
    state.changed.wait(lock, [&] { return m_queue->readers == 0; });
}

}
