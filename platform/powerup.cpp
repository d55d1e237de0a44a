// The PowerUP side: the allocator with its accounting. (Its call gate,
// PPCCallOS, reaches only the card's library: it lives with the card.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

constexpr size_t vec_alignment = 32;  // PowerUP hands out cache-line aligned blocks
constexpr uint8_t uncleared_fill = 0xA5;  // shows up code that relies on cleared memory

struct Block {
    uint32_t size;     // as asked for
    void* allocation;  // what the C library handed out, for free()
};

struct Blocks {
    std::mutex lock;
    std::map<const uint8_t*, Block> blocks;
};

Blocks& blocks() {
    static Blocks* b = new Blocks;
    return *b;
}

}  // namespace

void* PPCAllocVec(uint32_t size, uint32_t attributes) {
    log_call("PPCAllocVec %u", unsigned(size));
    if (alloc_should_fail()) return nullptr;
    // calloc hands out fresh pages cleared without touching them, so a large
    // cleared block costs memory only where it is written; the block is
    // aligned inside an allocation one alignment larger.
    size_t rounded = size ? (size_t(size) + vec_alignment - 1) / vec_alignment * vec_alignment : vec_alignment;
    size_t whole = rounded + vec_alignment;
    void* allocation = attributes & MEMF_CLEAR ? std::calloc(1, whole) : std::malloc(whole);
    if (!allocation) return nullptr;
    auto* memory = reinterpret_cast<uint8_t*>((uintptr_t(allocation) + vec_alignment - 1) & ~uintptr_t(vec_alignment - 1));
    if (!(attributes & MEMF_CLEAR)) memset(memory, uncleared_fill, rounded);
    {
        std::lock_guard guard(blocks().lock);
        blocks().blocks[memory] = {size, allocation};
    }
    resource_taken();
    return memory;
}

// Memory this layer did not hand out, or null, is left alone.
void PPCFreeVec(void* memory) {
    log_call("PPCFreeVec");
    void* allocation;
    {
        std::lock_guard guard(blocks().lock);
        auto found = blocks().blocks.find(static_cast<uint8_t*>(memory));
        if (found == blocks().blocks.end()) return;
        allocation = found->second.allocation;
        blocks().blocks.erase(found);
    }
    std::free(allocation);
    resource_released();
}

uint32_t vec_bytes_from(const void* p) {
    auto* byte = static_cast<const uint8_t*>(p);
    std::lock_guard guard(blocks().lock);
    auto after = blocks().blocks.upper_bound(byte);
    if (after == blocks().blocks.begin()) return UINT32_MAX;
    auto block = std::prev(after);
    uintptr_t offset = uintptr_t(byte) - uintptr_t(block->first);
    return offset <= block->second.size ? uint32_t(block->second.size - offset) : UINT32_MAX;
}
