/*
 * Serves liblzma's allocation callbacks from malloc for small blocks and from separate anonymous
 * mappings for large ones. Mappings are listed in blocks_ under the mutex, and that list is how
 * release chooses between munmap and free. Those still listed at destruction are unmapped then.
 */
#include "archive/codecs/lzma_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kesra::codecs {
namespace {

constexpr std::size_t kHugePage = 2u << 20;

// `length` bytes (a multiple of kHugePage) starting on a huge page boundary, or null.
void* map_aligned(std::size_t length) {
    const std::size_t padded = length + kHugePage;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to the next 2 MiB boundary, which the extra page always leaves room for: a base 1
    // MiB past a boundary loses 1 MiB in front and 1 MiB behind.
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    // The slack before and after goes back at once.
    if (aligned > base)
        ::munmap(raw, aligned - base);
    if (const std::size_t tail = base + padded - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* at = reinterpret_cast<void*>(aligned);
    (void)::madvise(at, length, MADV_HUGEPAGE); // only advice: without it the pages are small
    return at;
}

} // namespace

LzmaMemory::LzmaMemory() : allocator_{&LzmaMemory::alloc, &LzmaMemory::release, this} {}

LzmaMemory::~LzmaMemory() {
    for (const Block& b : blocks_)
        ::munmap(b.at, b.length);
}

void* LzmaMemory::alloc(void* opaque, std::size_t nmemb, std::size_t size) {
    if (size != 0 && nmemb > SIZE_MAX / size)
        return nullptr;
    const std::size_t bytes = nmemb * size;
    // A request for zero bytes gets one, so null is left to mean failure.
    if (bytes < kHugeFrom)
        return std::malloc(bytes == 0 ? 1 : bytes);
    // Leaves room for the rounding below and the extra page map_aligned adds.
    if (bytes > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    const std::size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* at = map_aligned(length);
    if (at == nullptr)
        return nullptr;
    auto* self = static_cast<LzmaMemory*>(opaque);
    try {
        std::lock_guard lock(self->mutex_);
        self->blocks_.push_back({at, length});
    } catch (...) {
        ::munmap(at, length);
        // The caller is C code, so no exception may pass; an unlisted mapping would later reach
        // std::free, hence the unmapping first.
        return nullptr;
    }
    return at;
}

void LzmaMemory::release(void* opaque, void* ptr) {
    if (ptr == nullptr)
        return;
    auto* self = static_cast<LzmaMemory*>(opaque);
    {
        std::lock_guard lock(self->mutex_);
        const auto found =
            std::find_if(self->blocks_.begin(), self->blocks_.end(), [ptr](const Block& b) { return b.at == ptr; });
        if (found != self->blocks_.end()) {
            ::munmap(found->at, found->length);
            self->blocks_.erase(found);
            return;
        }
    }
    std::free(ptr);
}

} // namespace kesra::codecs
