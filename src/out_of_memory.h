#pragma once
// Running out of memory while the context is built is no start-up failure: it ends the process at
// once with a message naming the allocation on standard error, then an abnormal end. Nothing is
// unwound and no report of a failed thread is written.

#include <cstddef>
#include <optional>

namespace tamsel_lib {

// While one lives, a failed allocation on this thread ends the process instead of throwing.
class OutOfMemoryEndsProcess {
public:
    OutOfMemoryEndsProcess();
    ~OutOfMemoryEndsProcess();
    OutOfMemoryEndsProcess(OutOfMemoryEndsProcess const&) = delete;
    OutOfMemoryEndsProcess& operator=(OutOfMemoryEndsProcess const&) = delete;

private:
    bool m_previous;
};

// Writes "memory allocation of N bytes failed" (without the size when it is not known) and aborts.
[[noreturn]] void end_out_of_memory(std::optional<std::size_t> size) noexcept;

}
