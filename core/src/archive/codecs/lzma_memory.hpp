// Memory for liblzma whose large blocks, its dictionary above all, are asked to lie on transparent
// huge pages. An LZMA match copies from anywhere in a dictionary of tens of MiB: with 4 KiB pages
// nearly every such copy also misses the TLB, with 2 MiB pages a 32 MiB dictionary needs 16
// entries. Where the kernel gives no huge pages the blocks are ordinary memory.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace kesra::codecs {

class LzmaMemory {
public:
    // Blocks this large or larger are mapped on their own and advised as huge pages.
    static constexpr std::size_t kHugeFrom = 2u << 20;

    LzmaMemory();
    ~LzmaMemory();
    LzmaMemory(const LzmaMemory&) = delete;
    LzmaMemory& operator=(const LzmaMemory&) = delete;

    // For lzma_stream::allocator; valid while this object lives, which must be until lzma_end.
    const lzma_allocator* allocator() const { return &allocator_; }

private:
    struct Block {
        void* at;
        std::size_t length;
    };
    static void* alloc(void* opaque, std::size_t nmemb, std::size_t size);
    static void release(void* opaque, void* ptr);

    lzma_allocator allocator_;
    std::mutex mutex_; // a multi-threaded coder allocates on its workers
    std::vector<Block> blocks_;
};

} // namespace kesra::codecs
