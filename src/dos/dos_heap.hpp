// The heap: the room between the bss and the stack's reserve, as one list
// of free blocks in address order, first fit, neighbours merged on
// release (dos_heap.cpp). The launcher's allocations are few and small:
// file names and messages; its buffers are static (src/core/buffers.hpp).
#pragma once

#include <cstddef>

// Set by the linker script.
extern "C" char zok_dos_heap_start[];
extern "C" char zok_dos_heap_end[];

namespace zok::dos::heap {

struct free_block {
    std::size_t size;  // of the whole block, its header included
    free_block* next;
};

extern free_block* free_list;

// Made by the start-up before any static constructor can allocate; inline,
// as it was when the start-up and the heap were one file, so that starting
// costs no call.
inline void start()
{
    auto* const first = reinterpret_cast<free_block*>(zok_dos_heap_start);
    first->size = static_cast<std::size_t>(zok_dos_heap_end - zok_dos_heap_start);
    first->next = nullptr;
    free_list = first;
}

}  // namespace zok::dos::heap
