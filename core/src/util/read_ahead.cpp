/*
 * Passes decoded bytes from a decoding thread to the reader through a ring of eight chunks. run()
 * fills the slot at published_ and counts it up; read() copies from the slot at taken_ and counts
 * that up once the slot is used up. Both counters change under mutex_, while the chunks are filled
 * and copied outside it, since a slot belongs to one side at a time. The thread ends after a chunk
 * with an end, an error or an exception, and read() never moves past such a chunk.
 */
#include "util/read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace kesra::util {

ReadAhead::ReadAhead(Produce produce, Notes notes)
    : produce_(std::move(produce)), notes_(std::move(notes)), chunks_(kChunks) {
    try {
        thread_ = std::thread([this] { run(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        // No thread to be had: the reader decodes as it reads.
    }
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Wakes a decoder that waits on a full ring. One that is inside fill() finishes its chunk
    // before it sees stop_, so the join can take that long.
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ReadAhead::fill(Chunk& chunk) {
    if (chunk.data.size() < kChunkBytes)
        chunk.data.resize(kChunkBytes);
    chunk.length = 0;
    chunk.end = false;
    chunk.error.reset();
    chunk.thrown = nullptr;
    try {
        while (chunk.length < chunk.data.size()) {
            auto n = produce_(std::span<std::uint8_t>(chunk.data).subspan(chunk.length));
            if (!n.ok()) {
                chunk.error.emplace(std::move(n).error());
                // The bytes made before the error stay counted in length, so the reader gets them
                // first.
                break;
            }
            if (*n == 0) {
                chunk.end = true;
                break;
            }
            chunk.length += *n;
        }
        chunk.note = notes_.take ? notes_.take() : 0;
    } catch (...) {
        // Kept for read() to throw again: an exception leaving the thread's function would end the
        // process.
        chunk.thrown = std::current_exception();
    }
}

void ReadAhead::run() {
    for (;;) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock lock(mutex_);
            // With published_ at 10 and taken_ at 2 the ring is full; once taken_ is 3, slot 10 %
            // 8 = 2 is free to fill again.
            changed_.wait(lock, [&] { return stop_ || published_ - taken_ < kChunks; });
            if (stop_)
                return;
            chunk = &chunks_[published_ % kChunks];
        }
        // The slot is the decoder's alone until it is published.
        fill(*chunk);
        const bool last = chunk->end || chunk->error || chunk->thrown;
        {
            std::lock_guard lock(mutex_);
            ++published_;
        }
        changed_.notify_all();
        if (last)
            return;
    }
}

Result<std::size_t> ReadAhead::serve(Chunk& chunk, std::span<std::uint8_t> out) {
    // Stops at the chunk's end, so a read may give fewer bytes than asked for before the stream
    // ends.
    const std::size_t n = std::min(out.size(), chunk.length - offset_);
    std::memcpy(out.data(), chunk.data.data() + offset_, n);
    offset_ += n;
    return n;
}

Result<std::size_t> ReadAhead::read(std::span<std::uint8_t> out) {
    if (out.empty())
        return std::size_t{0};
    if (!threaded_) {
        auto n = produce_(out);
        if (notes_.take && notes_.reached)
            notes_.reached(notes_.take());
        return n;
    }
    for (;;) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return published_ > taken_; });
            chunk = &chunks_[taken_ % kChunks];
        }
        // A published chunk stays as it is until the reader lets it go.
        if (!reached_) {
            reached_ = true;
            if (notes_.reached)
                notes_.reached(chunk->note);
        }
        if (offset_ < chunk->length)
            return serve(*chunk, out);
        // The outcome stays in place, since taken_ is not counted up: a later read meets it again
        // instead of waiting for a thread that has ended.
        if (chunk->thrown)
            std::rethrow_exception(chunk->thrown);
        if (chunk->error)
            return *chunk->error;
        if (chunk->end)
            return std::size_t{0};
        {
            std::lock_guard lock(mutex_);
            ++taken_;
            offset_ = 0;
            reached_ = false;
        }
        changed_.notify_all();
    }
}

} // namespace kesra::util
