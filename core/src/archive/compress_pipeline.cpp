#include "archive/compress_pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "util/spare_buffers.hpp"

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

// The encryption of an entry of several blocks. Its keys come from a task of their own; its blocks
// are encrypted strictly in order (the authentication code runs over all of them) by whichever
// task finds the next one ready: the one that made the keys, or the one that encoded that block.
// So a block is encrypted the moment it may be, without waiting for the job's thread or for a
// turn in the pool's queue.
struct EntryCipher {
    std::mutex mutex;
    std::optional<zip::EntryEncryption> encryption; // set once, with `keys_ready`
    std::optional<CoreError> keys_error;
    std::atomic<bool> keys_ready{false};
    bool running = false; // a task is encrypting (under `mutex`)
    bool stopped = false; // a block failed: none after it is encrypted
    std::size_t next = 0; // the next block to encrypt
    // The entry's blocks in order, as sealed; each stays alive until written, which is after its
    // encryption (the pipeline waits for its tasks before it lets them go).
    std::vector<EntryPipeline::Block*> blocks;

    // Encrypts the blocks that are ready, in order, unless another task is at it.
    void pump();
};

struct EntryPipeline::Block : Outcome {
    std::vector<std::uint8_t> content;
    std::size_t first = kFirstRead; // the size of a first block's buffer
    std::size_t filled = 0;
    std::vector<std::uint8_t> primer;
    bool last = false;
    std::uint16_t method = 0;
    int level = 0;
    bool with_crc = true; // not for an AES entry, which records none
    // An entry of this one block only, with a password: its encryption, made and applied by the
    // same task.
    const SecretString* password = nullptr;
    zip::EncodedBlock encoded;
    std::optional<zip::EntryEncryption> encryption;
    std::array<std::uint8_t, 10> mac{};
    // A block of an entry of several with a password: encrypted in place by its entry's cipher.
    std::shared_ptr<EntryCipher> cipher;
    std::atomic<bool> ciphered{false};
    std::optional<CoreError> cipher_error;

    // Encodes (and encrypts) the block, then publishes it.
    void encode() {
        try {
            Status encoded_ok = zip::encode_block(method, level, {content.data(), filled}, primer, last, encoded, with_crc);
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
        if (cipher)
            cipher->pump();
    }
};

void EntryCipher::pump() {
    std::unique_lock lock(mutex);
    if (running || stopped || !keys_ready.load(std::memory_order_acquire) || keys_error)
        return;
    running = true;
    while (next < blocks.size() && blocks[next]->ready()) {
        EntryPipeline::Block& block = *blocks[next];
        // A block that failed to encode is never encrypted: its error stops the writing there.
        if (block.error) {
            stopped = true;
            break;
        }
        lock.unlock();
        try {
            if (Status st = encryption->encrypt(block.encoded.data); !st.ok())
                block.cipher_error = std::move(st).error();
        } catch (const std::exception& e) {
            block.cipher_error = escaped(e.what());
        }
        const bool failed = block.cipher_error.has_value();
        // From here the job's thread may write the block and let it go.
        block.ciphered.store(true, std::memory_order_release);
        lock.lock();
        ++next;
        if (failed) {
            stopped = true;
            break;
        }
    }
    running = false;
}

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
    std::shared_ptr<EntryCipher> cipher; // an entry of several blocks with a password
    bool header_written = false;
    std::optional<zip::EntryEncryption> encryption; // of an entry of one block, once written
    std::uint32_t crc = 0;
    std::uint64_t size = 0;

    // Whether the front block is made: encoded, and encrypted when its entry's cipher does that.
    bool front_made() const {
        const Block& front = *blocks.front();
        if (!front.ready())
            return false;
        return !cipher || front.error || front.ciphered.load(std::memory_order_acquire);
    }

    // The cipher's keys: none yet, made, or failed (which writing reports at once).
    enum class Keys : std::uint8_t { none, waited_for, made, failed };
    Keys keys() const {
        if (!cipher)
            return Keys::none;
        if (!cipher->keys_ready.load(std::memory_order_acquire))
            return Keys::waited_for;
        return cipher->keys_error ? Keys::failed : Keys::made;
    }

    // Whether the next step of writing waits for a task that has not ended.
    bool waits_for_task() const {
        const Keys k = keys();
        if (k != Keys::none && k != Keys::made)
            return k == Keys::waited_for;
        return !blocks.empty() && !front_made();
    }

    // Whether writing can go on without waiting for a task or for more content.
    bool can_write() const {
        if (directory)
            return true;
        const Keys k = keys();
        if (k != Keys::none && k != Keys::made)
            return k == Keys::failed;
        if (!blocks.empty())
            return front_made();
        return ended;
    }
};

EntryPipeline::EntryPipeline(zip::Writer& writer, zip::DerivedKeyCache* keys, util::WorkPool& pool)
    : writer_(writer), keys_(keys), tasks_(pool),
      max_in_flight_(std::max<std::size_t>(kMaxInFlightPerThread * pool.threads(), kMinInFlight)) {}

// The cipher's tasks reach blocks through plain pointers: they end before the blocks go.
EntryPipeline::~EntryPipeline() {
    tasks_.wait_idle();
}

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

std::span<std::uint8_t> EntryPipeline::space() {
    Block& b = *filling_;
    if (b.filled == b.content.size()) {
        if (b.content.empty() && b.first == kPipelineBlockSize && !spare_content_.empty())
            b.content = util::take_spare(spare_content_, kPipelineBlockSize);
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
    if (encrypted && !whole_entry && !item.cipher) {
        auto cipher = std::make_shared<EntryCipher>();
        item.cipher = cipher;
        tasks_.run([cipher, password = o.password] {
            std::optional<zip::EntryEncryption> made;
            std::optional<CoreError> error;
            try {
                auto created = zip::EntryEncryption::create(*password);
                if (created.ok())
                    made.emplace(std::move(created).value());
                else
                    error = std::move(created).error();
            } catch (const std::exception& e) {
                error = escaped(e.what());
            }
            {
                std::lock_guard lock(cipher->mutex);
                cipher->encryption = std::move(made);
                cipher->keys_error = std::move(error);
                cipher->keys_ready.store(true, std::memory_order_release);
            }
            cipher->pump();
        });
    }
    if (item.cipher) {
        block->cipher = item.cipher;
        std::lock_guard lock(item.cipher->mutex);
        item.cipher->blocks.push_back(block.get());
    }
    block->encoded.data = util::take_spare(spare_output_, 0);
    if (!last) {
        // The next block starts primed with the end of this one.
        filling_ = std::make_shared<Block>();
        const std::size_t keep = std::min(kPrimer, block->filled);
        filling_->primer.assign(block->content.begin() + static_cast<std::ptrdiff_t>(block->filled - keep),
                                block->content.begin() + static_cast<std::ptrdiff_t>(block->filled));
        filling_->content = util::take_spare(spare_content_, kPipelineBlockSize);
    }
    item.blocks.push_back(block);
    ++item.sealed;
    ++in_flight_;
    in_flight_bytes_ += block->content.capacity();
    block->method = o.method;
    block->level = o.level;
    block->with_crc = !encrypted;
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
    if (item.cipher) {
        if (!item.cipher->keys_ready.load(std::memory_order_acquire))
            return ok_status();
        if (item.cipher->keys_error)
            return *item.cipher->keys_error;
        if (!item.header_written) {
            KESRA_TRY(writer_.write_encoded(item.cipher->encryption->header()));
            item.header_written = true;
        }
    }
    while (!item.blocks.empty() && item.front_made()) {
        std::shared_ptr<Block> block = std::move(item.blocks.front());
        item.blocks.pop_front();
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
    }
    if (!item.blocks.empty() || !item.ended)
        return ok_status();
    // Every block is encrypted and written: no task touches the cipher's encryption any more.
    const zip::EntryEncryption* used = item.cipher       ? &*item.cipher->encryption
                                       : item.encryption ? &*item.encryption
                                                         : nullptr;
    if (item.cipher) {
        KESRA_TRY_ASSIGN(mac, item.cipher->encryption->finish());
        KESRA_TRY(writer_.write_encoded(mac));
    }
    if (keys_ && used && item.options.password)
        keys_->put(item.options.password->view(), used->header().first(16), used->material().clone());
    KESRA_TRY(writer_.end_encoded(item.crc, item.size));
    complete = true;
    return ok_status();
}

Status EntryPipeline::drain(Until until) {
    // What waits for its batch to fill up must not be waited for.
    if (until != Until::ready)
        submit_batch();
    for (;;) {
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
