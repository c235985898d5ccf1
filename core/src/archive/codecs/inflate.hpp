// Deflate decoding, raw or in gzip members, over the caller's buffers as zlib's inflate is called.
// ISA-L's igzip decodes the streams zlib decodes, to the same bytes, in about half the time, so it
// is the decoder; zlib stays the encoder, and the decoder igzip is measured and tested against.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kesra::codecs {

class Inflater {
public:
    enum class Wrapper : std::uint8_t { raw, gzip };
    enum class Engine : std::uint8_t { igzip, zlib };

    explicit Inflater(Wrapper wrapper, Engine engine = Engine::igzip);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False when the engine could not get its memory.
    bool ready() const { return ready_; }
    // Starts the next stream: the next gzip member.
    bool reset();

    struct Step {
        std::size_t used = 0;             // input consumed
        std::size_t made = 0;             // output produced
        bool end = false;                 // the stream ended (with a gzip member's trailer checked)
        bool memory = false;              // out of memory
        std::optional<std::string> error; // damaged data, in zlib's words
    };
    // Decodes from `in` into `out` until either runs out or the stream ends.
    Step run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

private:
    struct State;
    Wrapper wrapper_;
    Engine engine_;
    std::unique_ptr<State> state_;
    bool ready_ = false;
};

} // namespace kesra::codecs
