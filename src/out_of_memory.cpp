// The allocation functions of the program, replaced only to see the size of a failed request: they
// behave as the standard ones (malloc, the new-handler, std::bad_alloc), except on a thread that has
// asked for a failed allocation to end the process. The array and nothrow forms reach these through
// their standard default behaviour.

#include "out_of_memory.h"

#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace tamsel_lib {

namespace {

    constinit thread_local bool t_out_of_memory_ends_process = false;

    void write_error(std::string_view text) noexcept
    {
        while (!text.empty()) {
            ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
            if (written <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

}

OutOfMemoryEndsProcess::OutOfMemoryEndsProcess()
    : m_previous(std::exchange(t_out_of_memory_ends_process, true))
{
}

OutOfMemoryEndsProcess::~OutOfMemoryEndsProcess() { t_out_of_memory_ends_process = m_previous; }

void end_out_of_memory(std::optional<std::size_t> size) noexcept
{
    // No allocation on this path: the message is put together on the stack.
    if (size) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, *size).ptr;
        write_error("memory allocation of ");
        write_error(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        write_error(" bytes failed\n");
    } else {
        write_error("memory allocation failed\n");
    }
    std::abort();
}

}

void* operator new(std::size_t size)
{
    std::size_t request = size == 0 ? 1 : size;
    for (;;) {
        if (void* block = std::malloc(request))
            return block;
        if (auto handler = std::get_new_handler()) {
            handler();
            continue;
        }
        if (tamsel_lib::t_out_of_memory_ends_process)
            tamsel_lib::end_out_of_memory(size);
        throw std::bad_alloc();
    }
}

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
