// HEAPTEST.COM: takes blocks from the runtime's heap until the runtime
// refuses one, so that the DOS rows see the refusal as a program that runs
// out of heap gets it (the launcher's inputs never fill the heap).
//
// Blocks of one size follow each other up the heap, so the distance between
// the last two is what the next one takes. On standard output:
//   "heap full up to the stack's reserve"  once the room left below the
//       reserve is less than that distance: a heap that ends at the reserve
//       must refuse the next block, one that ends lower has refused already;
//   "block past the stack's reserve: END > START" and status 2, when a block
//       granted ends in the reserve the stack is promised.
// The reserve is the linker script's: zok_dos_stack_size bytes below
// zok_dos_stack_top.
#include <cstddef>
#include <cstdint>
#include <new>

#include "dos_io.hpp"

extern "C" char zok_dos_stack_top[];
extern "C" char zok_dos_stack_size[];

using namespace zok::dos_test;

namespace {

// A multiple of the heap's alignment, so that the distance between blocks
// is the block and its header, and nothing the next block could use.
constexpr std::size_t block_size = 60;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

int main()
{
    const std::uintptr_t reserve = address(zok_dos_stack_top) - address(zok_dos_stack_size);
    std::uintptr_t previous = 0;
    for (;;) {
        const std::uintptr_t block = address(::operator new(block_size));
        const std::uintptr_t end = block + block_size;
        if (end > reserve) {
            put(1, "block past the stack's reserve: ");
            put_number(1, end);
            put(1, " > ");
            put_number(1, reserve);
            put(1, "\r\n");
            return 2;
        }
        if (previous != 0 && block > previous && reserve - end < block - previous)
            put(1, "heap full up to the stack's reserve\r\n");
        previous = block;
    }
}
