#pragma once
// The order of the page's calls on one file. Writes of one file (one device and inode, however it
// was named; for a file not there yet, its folder and name) run one after another in the order the
// calls arrived, so the file ends as the whole content of the write that arrived last and each
// write answers as it would alone. A read of a file waits while a write changes that file where
// it stands, and such a write waits for the reads under way, so a read sees one whole version.
// Nothing else waits: calls on other files never wait for a write's I/O, only, for as long as a
// name takes to look up, for the writes that arrived before theirs to have looked theirs up (one
// of them may name the same file). No lock is held during I/O, and a write or read that has to
// wait is parked rather than holding a worker; the call ahead that ends runs it.
//
// A write that replaces the file through a rename puts another inode under the name: it names
// that inode here before the rename, so a call that looks the name up afterwards still joins the
// same order. What a failed write named stays with the order until no call is left in it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>

namespace kadenza::shell::fs_access {

struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // for a file not there yet: the name in the folder `device`, `inode`
    auto operator<=>(FileKey const&) const = default;
};

// Which file a descriptor is; `name` empty.
FileKey key_of(int fd);

class FileOrder;
struct FileQueue;

// What a write tells the order while it runs; the calls on it come from the write's own thread.
class WriteTurn {
public:
    // Another inode about to stand under the file's name (before it is moved there).
    void names(FileKey const& key);
    // The write is about to change `key`'s content where it stands: waits for the reads of it
    // under way and holds back new ones until the write ends.
    void writes_in_place(FileKey const& key);

private:
    friend class FileOrder;
    WriteTurn(FileOrder& order, std::shared_ptr<FileQueue> queue)
        : m_order(order)
        , m_queue(std::move(queue))
    {
    }
    FileOrder& m_order;
    std::shared_ptr<FileQueue> m_queue;
};

class FileOrder {
public:
    FileOrder();
    ~FileOrder();
    FileOrder(FileOrder const&) = delete;
    FileOrder& operator=(FileOrder const&) = delete;

    // A write's place in the order, taken when the call arrives (in the order calls arrive);
    // given up when dropped unused, so the writes behind it do not wait for it.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept
            : m_order(std::exchange(other.m_order, nullptr))
            , m_number(other.m_number)
        {
        }
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        friend class FileOrder;
        Ticket(FileOrder* order, std::uint64_t number)
            : m_order(order)
            , m_number(number)
        {
        }
        FileOrder* m_order;
        std::uint64_t m_number;
    };
    Ticket arrive();

    // Runs `work` once every write of `key` that arrived before `ticket` has ended: now on this
    // thread, or later on the thread of the call that ends last ahead of it.
    void write(Ticket ticket, FileKey const& key, std::move_only_function<void(WriteTurn&)> work);
    // Runs `work` once no write changes `key` where it stands.
    void read(FileKey const& key, std::move_only_function<void()> work);

private:
    friend class WriteTurn;
    struct State;
    std::unique_ptr<State> m_state;
};

}
