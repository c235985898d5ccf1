// A qpdf pipeline that keeps the first `cap` bytes of a stream and then stops the decoder, so that
// a stream that inflates without end costs no more than the cap.
#pragma once

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <exception>
#include <string>

namespace kesra::pdf {

class CappedSink final : public Pipeline {
public:
    explicit CappedSink(std::size_t cap, bool keep = true)
        : Pipeline("capped window", nullptr), cap_(cap), keep_(keep) {}

    void write(unsigned char const* data, size_t len) override {
        const std::size_t take = std::min(len, cap_ - seen_);
        if (keep_)
            bytes.append(reinterpret_cast<const char*>(data), take);
        seen_ += take;
        if (seen_ >= cap_) {
            full = true;
            throw Full();
        }
    }
    void finish() override {}
    std::size_t seen() const { return seen_; }

    std::string bytes; // what was kept
    bool full = false; // the cap was reached and decoding stopped there

private:
    struct Full : std::exception {
        const char* what() const noexcept override { return "window full"; }
    };
    std::size_t cap_;
    bool keep_;
    std::size_t seen_ = 0;
};

} // namespace kesra::pdf
