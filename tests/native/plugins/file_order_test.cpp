// The order of calls on one file: writes of one file run one at a time in the order they arrived,
// whichever worker gets to them first; reads wait only for a write that changes the file in place;
// calls on other files do not wait.

#include "shell/plugins/fs/file_order.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kadenza::shell::fs_access {
namespace {

    FileKey const kFile { 1, 10, {} };
    FileKey const kOther { 1, 20, {} };
    FileKey const kReplacement { 1, 30, {} };

    // What the calls did, in the order they did it.
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> entries;

        void add(std::string entry)
        {
            std::lock_guard lock(mutex);
            entries.push_back(std::move(entry));
            changed.notify_all();
        }
        // Waits until `entry` is logged; false if it is not within a minute (a call that never runs).
        bool wait_for(std::string const& entry)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::minutes(1), [&] { return std::ranges::find(entries, entry) != entries.end(); });
        }
        std::vector<std::string> taken()
        {
            std::lock_guard lock(mutex);
            return entries;
        }
    };

    TEST(FileOrder, WritesOfOneFileRunInTheOrderTheyArrivedWhicheverWorkerStartsFirst)
    {
        struct Case {
            char const* name;
            std::vector<FileKey> keys; // each write's file, in the order the writes arrived
            std::vector<int> started; // the order the workers start them
            std::vector<std::string> expected;
        };
        for (auto const& c : {
                 Case { "started as they arrived", { kFile, kFile, kFile }, { 0, 1, 2 }, { "0", "1", "2" } },
                 Case { "started backwards", { kFile, kFile, kFile }, { 2, 1, 0 }, { "0", "1", "2" } },
                 Case { "one of another file between", { kFile, kOther, kFile }, { 2, 0, 1 }, {} },
             }) {
            SCOPED_TRACE(c.name);
            FileOrder order;
            Log log;
            std::vector<std::optional<FileOrder::Ticket>> tickets;
            for (std::size_t i = 0; i < c.keys.size(); ++i)
                tickets.emplace_back(order.arrive());
            std::vector<std::jthread> workers;
            for (int i : c.started) {
                workers.emplace_back([&, i, ticket = std::move(*tickets[i])]() mutable {
                    order.write(std::move(ticket), c.keys[i], [&, i](WriteTurn&) { log.add(std::to_string(i)); });
                });
            }
            workers.clear();
            auto done = log.taken();
            if (!c.expected.empty()) {
                EXPECT_EQ(done, c.expected);
                continue;
            }
            auto first = std::ranges::find(done, "0"), last = std::ranges::find(done, "2");
            EXPECT_LT(first, last) << "the writes of one file ran out of order";
        }
    }

    TEST(FileOrder, AWriteOfAnotherFileRunsWhileOneHoldsItsTurn)
    {
        FileOrder order;
        Log log;
        auto first = order.arrive();
        auto second = order.arrive();
        std::jthread holder([&, ticket = std::move(first)]() mutable {
            order.write(std::move(ticket), kFile, [&](WriteTurn&) { log.add(log.wait_for("other written") ? "held" : "other never ran"); });
        });
        std::jthread other([&, ticket = std::move(second)]() mutable {
            order.write(std::move(ticket), kOther, [&](WriteTurn&) { log.add("other written"); });
        });
        holder.join();
        EXPECT_EQ(log.taken(), (std::vector<std::string> { "other written", "held" }));
    }

    TEST(FileOrder, AReadWaitsOnlyWhileAWriteChangesTheFileInPlace)
    {
        struct Case {
            char const* name;
            bool in_place;
            FileKey read;
            std::vector<std::string> expected;
        };
        for (auto const& c : {
                 Case { "in place, the same file", true, kFile, { "write ends", "read" } },
                 Case { "through a new file, the same file", false, kFile, { "read", "write ends" } },
                 Case { "in place, another file", true, kOther, { "read", "write ends" } },
             }) {
            SCOPED_TRACE(c.name);
            FileOrder order;
            Log log;
            std::jthread writer([&, ticket = order.arrive()]() mutable {
                order.write(std::move(ticket), kFile, [&](WriteTurn& turn) {
                    if (c.in_place)
                        turn.writes_in_place(kFile);
                    // A read held back returns at once; one let through has run when it returns.
                    std::jthread([&] { order.read(c.read, [&] { log.add("read"); }); }).join();
                    log.add("write ends");
                });
            });
            writer.join();
            EXPECT_EQ(log.taken(), c.expected);
        }
    }

    TEST(FileOrder, AWriteInPlaceWaitsForTheReadUnderWay)
    {
        FileOrder order;
        Log log;
        std::jthread reader([&] {
            order.read(kFile, [&] {
                log.add("read starts");
                log.wait_for("write waits");
                log.add("read ends");
            });
        });
        ASSERT_TRUE(log.wait_for("read starts"));
        std::jthread writer([&, ticket = order.arrive()]() mutable {
            order.write(std::move(ticket), kFile, [&](WriteTurn& turn) {
                log.add("write waits");
                turn.writes_in_place(kFile);
                log.add("write in place");
            });
        });
        writer.join();
        EXPECT_EQ(log.taken(), (std::vector<std::string> { "read starts", "write waits", "read ends", "write in place" }));
    }

    // A write that replaces the file through a rename names the new inode first: a write that
    // looks the name up afterwards finds it and still waits its turn.
    TEST(FileOrder, AWriteOfTheInodeThatReplacedTheFileWaitsItsTurn)
    {
        FileOrder order;
        Log log;
        auto first = order.arrive();
        auto second = order.arrive();
        std::jthread replacing([&, ticket = std::move(first)]() mutable {
            order.write(std::move(ticket), kFile, [&](WriteTurn& turn) {
                turn.names(kReplacement);
                log.add("renamed");
                log.wait_for("second looked up");
                log.add("first ends");
            });
        });
        ASSERT_TRUE(log.wait_for("renamed"));
        std::jthread([&, ticket = std::move(second)]() mutable {
            order.write(std::move(ticket), kReplacement, [&](WriteTurn&) { log.add("second"); });
            log.add("second looked up");
        }).join();
        replacing.join();
        EXPECT_EQ(log.taken(), (std::vector<std::string> { "renamed", "second looked up", "first ends", "second" }));
    }

    TEST(FileOrder, ACallDroppedBeforeItsTurnHoldsNothingBack)
    {
        FileOrder order;
        Log log;
        auto dropped = std::make_optional(order.arrive());
        auto kept = order.arrive();
        dropped.reset();
        order.write(std::move(kept), kFile, [&](WriteTurn&) { log.add("written"); });
        EXPECT_EQ(log.taken(), (std::vector<std::string> { "written" }));
    }

}
}
