// operator new and delete over the heap of dos_heap.hpp.
#include "dos_heap.hpp"

#include <cstddef>
#include <new>

#include "dos_messages.h"
#include "dos_system.hpp"

zok::dos::heap::free_block* zok::dos::heap::free_list = nullptr;

namespace {

using zok::dos::heap::free_block;
using zok::dos::heap::free_list;

constexpr std::size_t header = sizeof(std::size_t);
constexpr std::size_t smallest = sizeof(free_block);

void* allocate(std::size_t n)
{
    if (n > static_cast<std::size_t>(zok_dos_heap_end - zok_dos_heap_start))
        return nullptr;
    std::size_t need = (n + header + 3) & ~std::size_t{3};
    if (need < smallest)
        need = smallest;
    for (free_block** link = &free_list; *link != nullptr; link = &(*link)->next) {
        free_block* const b = *link;
        if (b->size < need)
            continue;
        if (b->size - need >= smallest) {
            auto* const rest = reinterpret_cast<free_block*>(reinterpret_cast<char*>(b) + need);
            rest->size = b->size - need;
            rest->next = b->next;
            *link = rest;
            b->size = need;
        } else {
            *link = b->next;
        }
        return reinterpret_cast<char*>(b) + header;
    }
    return nullptr;
}

void release(void* p)
{
    if (p == nullptr)
        return;
    auto* const b = reinterpret_cast<free_block*>(static_cast<char*>(p) - header);
    free_block* before = nullptr;
    free_block* after = free_list;
    while (after != nullptr && after < b) {
        before = after;
        after = after->next;
    }
    b->next = after;
    if (after != nullptr && reinterpret_cast<char*>(b) + b->size == reinterpret_cast<char*>(after)) {
        b->size += after->size;
        b->next = after->next;
    }
    if (before == nullptr) {
        free_list = b;
    } else if (reinterpret_cast<char*>(before) + before->size == reinterpret_cast<char*>(b)) {
        before->size += b->size;
        before->next = b->next;
    } else {
        before->next = b;
    }
}

// Nothing a DFT file holds can fill the heap: the launcher's buffers are
// static (src/core/buffers.hpp), and its allocations names and messages.
// A block refused all the same ends the run as the launcher's own refusal.
void* allocate_or_refuse(std::size_t n)
{
    void* const p = allocate(n);
    if (p == nullptr)
        zok::dos::refuse(ZOK_DOS_OUT_OF_MEMORY);
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_refuse(n); }
void* operator new[](std::size_t n) { return allocate_or_refuse(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

