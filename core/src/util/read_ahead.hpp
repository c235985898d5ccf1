// A decoder run ahead of its reader on a thread of its own: while the job's thread parses,
// checks and hands out what was decoded, the next chunks are being decoded. The reader sees the
// same bytes, then the same end or error, in the same order as reading the decoder itself; the
// decoder runs at most a bounded number of chunks ahead and only on that thread once started.
// Each chunk carries a note the decoder's side took when it was full (bytes of the archive read
// for it, say), given back on the reader's thread as the reader reaches that chunk.
// Not for: decoders that touch per-thread state (the disk-space claim scope) or the job's reporter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "kesra/result.hpp"

namespace kesra::util {

class ReadAhead {
public:
    // Fills its buffer as a stream's read does: bytes made, 0 only at the end, or an error.
    using Produce = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
    struct Notes {
        std::function<std::uint64_t()> take;        // on the decoder's thread, as a chunk is published
        std::function<void(std::uint64_t)> reached; // on the reader's thread
    };

    static constexpr std::size_t kChunkBytes = 256u << 10;
    static constexpr std::size_t kChunks = 8;

    explicit ReadAhead(Produce produce, Notes notes = {});
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to out.size() bytes of the decoded stream; 0 only at its end. An exception the decoder
    // threw is thrown here, where the reader would have met it.
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    struct Chunk {
        std::vector<std::uint8_t> data;
        std::size_t length = 0;
        std::uint64_t note = 0;
        bool end = false;
        std::optional<CoreError> error;
        std::exception_ptr thrown;
    };

    void run();
    // Fills `chunk` up to its size or the stream's end or error, on whichever thread decodes.
    void fill(Chunk& chunk);
    Result<std::size_t> serve(Chunk& chunk, std::span<std::uint8_t> out);

    Produce produce_;
    Notes notes_;
    std::vector<Chunk> chunks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t published_ = 0; // chunks handed to the reader so far (ring positions mod kChunks)
    std::size_t taken_ = 0;     // chunks the reader finished with
    bool stop_ = false;
    // The reader's place in the chunk it stands at (published_ > taken_ while it reads one).
    std::size_t offset_ = 0;
    bool reached_ = false;
    bool threaded_ = false; // else the reader decodes as it reads
    std::thread thread_;
};

} // namespace kesra::util
