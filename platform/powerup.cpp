// The PowerUP side: the allocator with its accounting, and the call gate that
// dispatches a library vector to the card.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

// The card's vectors, in marimbo.cpp.
uint32_t card_call(void* base, int32_t vector_offset, const CallRegs& regs);

namespace {

constexpr size_t vec_alignment = 32;  // PowerUP hands out cache-line aligned blocks
constexpr uint8_t uncleared_fill = 0xA5;  // shows up code that relies on cleared memory

struct Blocks {
    std::mutex lock;
    std::map<const uint8_t*, uint32_t> sizes;
};

Blocks& blocks() {
    static Blocks* b = new Blocks;
    return *b;
}

}  // namespace

void* PPCAllocVec(uint32_t size, uint32_t attributes) {
    log_call("PPCAllocVec " + std::to_string(size));
    if (alloc_should_fail()) return nullptr;
    size_t rounded = size ? (size_t(size) + vec_alignment - 1) / vec_alignment * vec_alignment : vec_alignment;
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(vec_alignment, rounded));
    if (!memory) return nullptr;
    memset(memory, attributes & MEMF_CLEAR ? 0 : uncleared_fill, rounded);
    {
        std::lock_guard guard(blocks().lock);
        blocks().sizes[memory] = size;
    }
    resource_taken();
    return memory;
}

// Memory this layer did not hand out, or null, is left alone.
void PPCFreeVec(void* memory) {
    log_call("PPCFreeVec");
    {
        std::lock_guard guard(blocks().lock);
        if (!blocks().sizes.erase(static_cast<uint8_t*>(memory))) return;
    }
    std::free(memory);
    resource_released();
}

uint32_t vec_bytes_from(const void* p) {
    auto* byte = static_cast<const uint8_t*>(p);
    std::lock_guard guard(blocks().lock);
    auto after = blocks().sizes.upper_bound(byte);
    if (after == blocks().sizes.begin()) return UINT32_MAX;
    auto block = std::prev(after);
    uintptr_t offset = uintptr_t(byte) - uintptr_t(block->first);
    return offset <= block->second ? uint32_t(block->second - offset) : UINT32_MAX;
}

uint32_t PPCCallOS(void* base, int32_t vector_offset, const CallRegs& regs) {
    CallRegs call = regs;
    call.a[6] = base;
    return card_call(base, vector_offset, call);
}
