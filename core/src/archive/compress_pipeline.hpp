// The compress job's entries written on every core. The job's thread reads each file in blocks
// straight into the pipeline and hands them over in input order; workers of the process-wide pool
// encode them (Deflate blocks primed with the 32 KiB before them, as parallel gzip does, and for
// an entry of one block also its PBKDF2, AES and authentication code); the job's thread writes the
// results through the ZIP writer strictly in input order, and stays its only user. At most a fixed
// amount of content (and number of blocks) is in flight, so memory stays bounded whatever the
// input, and the archive is the same whichever thread encoded what. Internal to the archive module.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"
#include "kesra/zip.hpp"
#include "util/work_pool.hpp"

namespace kesra::archive {

// Content bytes of one block; an entry of at most this many bytes is encoded in one task.
inline constexpr std::size_t kPipelineBlockSize = 512 * 1024;

class EntryPipeline {
public:
    // Writes through `writer`, which must outlive the pipeline; the keys of AES entries are kept
    // in `keys` when given (for the read-back of the same archive).
    EntryPipeline(zip::Writer& writer, zip::DerivedKeyCache* keys, util::WorkPool& pool = util::WorkPool::shared());
    // Waits for the tasks still running; what they made is dropped.
    ~EntryPipeline();
    EntryPipeline(const EntryPipeline&) = delete;
    EntryPipeline& operator=(const EntryPipeline&) = delete;

    Status add_directory(std::string name, zip::DosDateTime modified, std::uint32_t unix_mode);
    // Opens a file entry of about `expected` bytes (its size at the walk; the content may differ);
    // a password in `options` must outlive the pipeline.
    Status begin_file(const zip::FileOptions& options, std::uint64_t expected);
    // Where the next content of the open file goes (never empty), and how much of it was filled.
    std::span<std::uint8_t> space();
    Status commit(std::size_t filled);
    Status end_file();
    // Writes everything still in flight. Errors of any step are the writer's or the encoders',
    // in input order; after one, every call fails.
    Status finish();

    struct Block;

private:
    struct Item;

    // How far a drain goes: what is done already, until a block may be added, until all is written.
    enum class Until : std::uint8_t { ready, room, empty };

    Status seal(bool last);
    // Hands the blocks sealed since the last batch to the pool as one task.
    void submit_batch();
    // Whether another block of `bytes` may go to the pool.
    bool has_room(std::size_t bytes) const;
    // Writes what the tasks have made, front first and strictly in order, waiting for them as
    // `until` asks.
    Status drain(Until until);
    Status write_front(Item& item, bool& complete);
    Status failed(CoreError error);

    zip::Writer& writer_;
    zip::DerivedKeyCache* keys_;
    util::TaskGroup tasks_;
    std::size_t max_in_flight_; // blocks, however small
    std::size_t in_flight_ = 0;
    std::size_t in_flight_bytes_ = 0; // their content buffers
    std::deque<std::unique_ptr<Item>> items_;
    std::shared_ptr<Block> filling_; // the open file's block being read into
    std::vector<std::shared_ptr<Block>> batch_; // sealed, not handed to the pool yet
    std::size_t batch_bytes_ = 0;
    std::vector<std::vector<std::uint8_t>> spare_content_;
    std::vector<std::vector<std::uint8_t>> spare_output_;
    std::optional<CoreError> error_;
};

} // namespace kesra::archive
