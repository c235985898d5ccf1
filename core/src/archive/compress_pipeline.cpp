#include "archive/compress_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

namespace kesra::archive {
namespace {

constexpr std::size_t kPrimer = 32 * 1024;    // what Deflate can refer back to
constexpr std::size_t kFirstRead = 64 * 1024; // a file of unknown size starts this small
constexpr std::size_t kMinFirst = 4 * 1024;
// Content buffers in flight: 32 full blocks, about 32 MiB of content and output at most. Small
// files take many more blocks than that, so that one whose task waits for a core does not hold up
// the writing of all the others behind it.
constexpr std::size_t kMaxInFlightBytes = 32 * kPipelineBlockSize;
constexpr std::size_t kMaxInFlightPerThread = 64;
constexpr std::size_t kMinInFlight = 4;
constexpr std::size_t kBatchBlocks = 16;        // small files' blocks of one task at most
constexpr std::size_t kBatchBytes = 256 * 1024; // ... and their content

// A task's own state, published to the job's thread through `done`.
struct Outcome {
    std::atomic<bool> done{false};
    std::optional<CoreError> error;

    void fail(CoreError e) { error = std::move(e); }
    bool ready() const { return done.load(std::memory_order_acquire); }
};

CoreError escaped(const char* what) {
    return CoreError::internal(std::string("encoding stopped: ") + what);
}

} // namespace

struct EntryPipeline::Block : Outcome {
    std::vector<std::uint8_t> content;
    std::size_t first = kFirstRead; // the size of a first block's buffer
    std::size_t filled = 0;
    std::vector<std::uint8_t> primer;
    bool last = false;
    std::uint16_t method = 0;
    int level = 0;
    // An entry of this one block only, with a password: its encryption, made and applied by the
    // same task.
    const SecretString* password = nullptr;
    zip::EncodedBlock encoded;
    std::optional<zip::EntryEncryption> encryption;
    std::array<std::uint8_t, 10> mac{};
    // A block of an entry of several: encrypted in place by a task of the entry's cipher.
    std::atomic<bool> ciphered{false};
    std::optional<CoreError> cipher_error;

    // Encodes (and encrypts) the block, then publishes it.
    void encode() {
        try {
            Status encoded_ok = zip::encode_block(method, level, {content.data(), filled}, primer, last, encoded);
            if (!encoded_ok.ok()) {
                fail(std::move(encoded_ok).error());
            } else if (password) {
                auto made = zip::EntryEncryption::create(*password);
                Status sealed = made.ok() ? made->encrypt(encoded.data) : Status(made.error());
                auto code = sealed.ok() ? made->finish() : Result<std::array<std::uint8_t, 10>>(sealed.error());
                if (code.ok()) {
                    mac = *code;
                    encryption.emplace(std::move(made).value());
                } else {
                    fail(std::move(code).error());
                }
            }
        } catch (const std::exception& e) {
            fail(escaped(e.what()));
        }
        done.store(true, std::memory_order_release);
    }
};

// The encryption of an entry of several blocks: its keys come from a task of their own, and its
// blocks are encrypted in order, one task at a time for the entry (the authentication code runs
// over all of them), while other entries' blocks are encrypted beside them.
struct KeysTask : Outcome {
    std::optional<zip::EntryEncryption> encryption;
};

struct EntryCipher {
    explicit EntryCipher(zip::EntryEncryption e) : encryption(std::move(e)) {}
    zip::EntryEncryption encryption;
    std::atomic<bool> busy{false}; // a task is encrypting one of the entry's blocks
    std::size_t handed = 0;        // blocks given to it so far (the job's thread only)
};

struct EntryPipeline::Item {
    bool directory = false;
    std::string dir_name;
    zip::DosDateTime dir_modified;
    std::uint32_t dir_mode = 0;

    zip::FileOptions options;
    std::deque<std::shared_ptr<Block>> blocks; // handed to the pool, not written yet
    std::size_t sealed = 0;
    bool ended = false;
    bool begun = false;
    std::shared_ptr<KeysTask> keys;
    std::shared_ptr<EntryCipher> cipher; // from `keys` once they are made
    bool header_written = false;
    std::size_t written_blocks = 0;
    std::optional<zip::EntryEncryption> encryption; // of an entry of one block, once written
    std::uint32_t crc = 0;
    std::uint64_t size = 0;

    // The front block of an entry of several with a password: whether it can be written, or could
    // be handed to the cipher now.
    bool cipher_can_go_on() const {
        const Block& front = *blocks.front();
        if (!front.ready())
            return false;
        if (front.error || front.ciphered.load(std::memory_order_acquire))
            return true;
        return !cipher->busy.load(std::memory_order_acquire);
    }

    // Whether the next step of writing waits for a task that has not ended.
    bool waits_for_task() const {
        if (keys) {
            if (!cipher)
                return !keys->ready();
            return !blocks.empty() && !cipher_can_go_on();
        }
        return !blocks.empty() && !blocks.front()->ready();
    }

    // Whether writing can go on without waiting for a task or for more content.
    bool can_write() const {
        if (directory)
            return true;
        if (keys) {
            if (!cipher)
                return keys->ready();
            if (!blocks.empty())
                return cipher_can_go_on();
            return ended;
        }
        if (!blocks.empty())
            return blocks.front()->ready();
        return ended;
    }
};

EntryPipeline::EntryPipeline(zip::Writer& writer, zip::DerivedKeyCache* keys, util::WorkPool& pool)
    : writer_(writer), keys_(keys), tasks_(pool),
      max_in_flight_(std::max<std::size_t>(kMaxInFlightPerThread * pool.threads(), kMinInFlight)) {}

EntryPipeline::~EntryPipeline() = default;

Status EntryPipeline::failed(CoreError error) {
    if (!error_)
        error_ = std::move(error);
    return *error_;
}

Status EntryPipeline::add_directory(std::string name, zip::DosDateTime modified, std::uint32_t unix_mode) {
    if (error_)
        return *error_;
    auto item = std::make_unique<Item>();
    item->directory = true;
    item->dir_name = std::move(name);
    item->dir_modified = modified;
    item->dir_mode = unix_mode;
    items_.push_back(std::move(item));
    return drain(Until::ready);
}

Status EntryPipeline::begin_file(const zip::FileOptions& options, std::uint64_t expected) {
    if (error_)
        return *error_;
    if (filling_)
        return CoreError::internal("compress pipeline: a file entry is still open");
    auto item = std::make_unique<Item>();
    item->options = options;
    items_.push_back(std::move(item));
    filling_ = std::make_shared<Block>();
    // Room for the whole file and the read that finds its end, when it is small.
    if (expected < kPipelineBlockSize)
        filling_->first = std::max<std::size_t>(kMinFirst, static_cast<std::size_t>(expected) + 1);
    else
        filling_->first = kPipelineBlockSize;
    return ok_status();
}

std::vector<std::uint8_t> EntryPipeline::take_spare(std::vector<std::vector<std::uint8_t>>& spares, std::size_t size) {
    std::vector<std::uint8_t> buffer;
    if (!spares.empty()) {
        buffer = std::move(spares.back());
        spares.pop_back();
    }
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer;
}

std::span<std::uint8_t> EntryPipeline::space() {
    Block& b = *filling_;
    if (b.filled == b.content.size()) {
        if (b.content.empty() && b.first == kPipelineBlockSize && !spare_content_.empty())
            b.content = take_spare(spare_content_, kPipelineBlockSize);
        else
            b.content.resize(b.content.empty() ? b.first : kPipelineBlockSize);
    }
    return {b.content.data() + b.filled, b.content.size() - b.filled};
}

Status EntryPipeline::commit(std::size_t filled) {
    if (error_)
        return *error_;
    if (!filling_)
        return CoreError::internal("compress pipeline: no file entry is open");
    filling_->filled += filled;
    if (filling_->filled == kPipelineBlockSize)
        KESRA_TRY(seal(false));
    return drain(Until::ready);
}

Status EntryPipeline::end_file() {
    if (error_)
        return *error_;
    if (!filling_)
        return CoreError::internal("compress pipeline: no file entry is open");
    KESRA_TRY(seal(true));
    items_.back()->ended = true;
    return drain(Until::ready);
}

Status EntryPipeline::finish() {
    if (error_)
        return *error_;
    if (filling_)
        return CoreError::internal("compress pipeline: a file entry is still open");
    return drain(Until::empty);
}

bool EntryPipeline::has_room(std::size_t bytes) const {
    return in_flight_ == 0 || (in_flight_ < max_in_flight_ && in_flight_bytes_ + bytes <= kMaxInFlightBytes);
}

// Hands the block being filled to the pool, with room kept for no more than the fixed amount.
Status EntryPipeline::seal(bool last) {
    if (!has_room(filling_->content.capacity()))
        KESRA_TRY(drain(Until::room));
    Item& item = *items_.back();
    std::shared_ptr<Block> block = std::move(filling_);
    block->last = last;
    const zip::FileOptions& o = item.options;
    const bool encrypted = o.password != nullptr;
    const bool whole_entry = last && item.sealed == 0;
    if (encrypted && !whole_entry && !item.keys) {
        auto keys = std::make_shared<KeysTask>();
        item.keys = keys;
        ciphering_.push_back(&item);
        tasks_.run([keys, password = o.password] {
            try {
                auto made = zip::EntryEncryption::create(*password);
                if (made.ok())
                    keys->encryption.emplace(std::move(made).value());
                else
                    keys->fail(std::move(made).error());
            } catch (const std::exception& e) {
                keys->fail(escaped(e.what()));
            }
            keys->done.store(true, std::memory_order_release);
        });
    }
    block->encoded.data = take_spare(spare_output_, 0);
    if (!last) {
        // The next block starts primed with the end of this one.
        filling_ = std::make_shared<Block>();
        const std::size_t keep = std::min(kPrimer, block->filled);
        filling_->primer.assign(block->content.begin() + static_cast<std::ptrdiff_t>(block->filled - keep),
                                block->content.begin() + static_cast<std::ptrdiff_t>(block->filled));
        filling_->content = take_spare(spare_content_, kPipelineBlockSize);
    }
    item.blocks.push_back(block);
    ++item.sealed;
    ++in_flight_;
    in_flight_bytes_ += block->content.capacity();
    block->method = o.method;
    block->level = o.level;
    block->password = whole_entry && encrypted ? o.password : nullptr;
    // Small files go to the pool a batch at a time: a task for each would cost the pool's lock and
    // a wake-up per file, and any worker held up inside that lock would hold up all of them.
    batch_.push_back(std::move(block));
    batch_bytes_ += batch_.back()->filled;
    if (!whole_entry || batch_.size() >= kBatchBlocks || batch_bytes_ >= kBatchBytes)
        submit_batch();
    return ok_status();
}

void EntryPipeline::submit_batch() {
    if (batch_.empty())
        return;
    tasks_.run([blocks = std::move(batch_)] {
        for (const std::shared_ptr<Block>& b : blocks)
            b->encode();
    });
    batch_.clear();
    batch_bytes_ = 0;
}

// Writes the front item as far as its tasks allow; `complete` when all of it is written.
Status EntryPipeline::write_front(Item& item, bool& complete) {
    complete = false;
    if (item.directory) {
        KESRA_TRY(writer_.add_directory(item.dir_name, item.dir_modified, item.dir_mode));
        complete = true;
        return ok_status();
    }
    if (!item.begun) {
        KESRA_TRY(writer_.begin_encoded(item.options));
        item.begun = true;
    }
    if (item.keys) {
        if (!item.cipher) {
            if (!item.keys->ready())
                return ok_status();
            if (item.keys->error)
                return *item.keys->error;
        }
        KESRA_TRY(hand_to_cipher(item));
        if (!item.header_written) {
            KESRA_TRY(writer_.write_encoded(item.cipher->encryption.header()));
            item.header_written = true;
        }
    }
    while (!item.blocks.empty() && item.blocks.front()->ready()) {
        const std::shared_ptr<Block>& front = item.blocks.front();
        if (item.cipher && !front->error && !front->ciphered.load(std::memory_order_acquire))
            break;
        std::shared_ptr<Block> block = std::move(item.blocks.front());
        item.blocks.pop_front();
        ++item.written_blocks;
        --in_flight_;
        in_flight_bytes_ -= block->content.capacity();
        if (block->error)
            return *block->error;
        if (block->cipher_error)
            return *block->cipher_error;
        std::vector<std::uint8_t>& data = block->encoded.data;
        if (block->encryption)
            KESRA_TRY(writer_.write_encoded(block->encryption->header()));
        KESRA_TRY(writer_.write_encoded(data));
        if (block->encryption) {
            KESRA_TRY(writer_.write_encoded(block->mac));
            item.encryption = std::move(block->encryption);
        }
        item.crc = zip::crc32_join(item.crc, block->encoded.crc32, block->encoded.size);
        item.size += block->encoded.size;
        // Their memory serves the next blocks, with no more of it than the blocks in flight need.
        if (block->content.size() == kPipelineBlockSize &&
            spare_content_.size() < kMaxInFlightBytes / kPipelineBlockSize)
            spare_content_.push_back(std::move(block->content));
        if (spare_output_.size() < kMaxInFlightBytes / kPipelineBlockSize)
            spare_output_.push_back(std::move(block->encoded.data));
        if (item.cipher)
            KESRA_TRY(hand_to_cipher(item));
    }
    if (!item.blocks.empty() || !item.ended)
        return ok_status();
    const zip::EntryEncryption* used = item.cipher       ? &item.cipher->encryption
                                       : item.encryption ? &*item.encryption
                                                         : nullptr;
    if (item.cipher) {
        KESRA_TRY_ASSIGN(mac, item.cipher->encryption.finish());
        KESRA_TRY(writer_.write_encoded(mac));
        ciphering_.erase(std::find(ciphering_.begin(), ciphering_.end(), &item));
    }
    if (keys_ && used && item.options.password)
        keys_->put(item.options.password->view(), used->header().first(16), used->material().clone());
    KESRA_TRY(writer_.end_encoded(item.crc, item.size));
    complete = true;
    return ok_status();
}

// Gives the entry's cipher its next block when the cipher is free and the block encoded.
Status EntryPipeline::hand_to_cipher(Item& item) {
    if (!item.cipher) {
        if (!item.keys->ready() || item.keys->error)
            return ok_status();
        item.cipher = std::make_shared<EntryCipher>(std::move(*item.keys->encryption));
    }
    EntryCipher& cipher = *item.cipher;
    if (cipher.busy.load(std::memory_order_acquire))
        return ok_status();
    const std::size_t at = cipher.handed - item.written_blocks;
    if (at >= item.blocks.size())
        return ok_status();
    const std::shared_ptr<Block>& block = item.blocks[at];
    // A block that failed to encode is never encrypted: its error stops the writing there.
    if (!block->ready() || block->error)
        return ok_status();
    cipher.busy.store(true, std::memory_order_relaxed);
    ++cipher.handed;
    tasks_.run([shared = item.cipher, block] {
        try {
            if (Status st = shared->encryption.encrypt(block->encoded.data); !st.ok())
                block->cipher_error = std::move(st).error();
        } catch (const std::exception& e) {
            block->cipher_error = escaped(e.what());
        }
        block->ciphered.store(true, std::memory_order_release);
        shared->busy.store(false, std::memory_order_release);
    });
    return ok_status();
}

Status EntryPipeline::drain(Until until) {
    // What waits for its batch to fill up must not be waited for.
    if (until != Until::ready)
        submit_batch();
    for (;;) {
        for (Item* item : ciphering_)
            if (Status st = hand_to_cipher(*item); !st.ok())
                return failed(std::move(st).error());
        while (!items_.empty() && items_.front()->can_write()) {
            bool complete = false;
            if (Status st = write_front(*items_.front(), complete); !st.ok())
                return failed(std::move(st).error());
            if (!complete)
                break;
            items_.pop_front();
        }
        if (until == Until::ready || items_.empty())
            return ok_status();
        if (until == Until::room && has_room(filling_ ? filling_->content.capacity() : 0))
            return ok_status();
        Item& front = *items_.front();
        if (!front.waits_for_task())
            return ok_status(); // the open file waits for its content
        tasks_.wait([&front] { return front.can_write(); });
    }
}

} // namespace kesra::archive
