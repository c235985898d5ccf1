// A clipboard for in-process command tests, which have no window system: the real ClipboardService
// over a backend that keeps the text in memory, or refuses every put the way a clipboard that cannot
// be taken does.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kesra/clipboard.hpp"

namespace kesra::test {

struct MemoryClipboardState {
    std::mutex mutex;
    std::optional<SecretString> text;
    bool refuse = false;
    int puts = 0;
    std::string extra_types; // the extra types of the last put, "type=content;" each

    std::optional<std::string> held() {
        const std::lock_guard lock(mutex);
        return text ? std::optional<std::string>(std::string(text->view())) : std::nullopt;
    }
};

class MemoryClipboard final : public ClipboardBackend {
public:
    explicit MemoryClipboard(std::shared_ptr<MemoryClipboardState> state) : state_(std::move(state)) {}

    std::optional<ClipboardFault> put_text(std::string_view text, std::span<const ClipboardExtra> extras) override {
        const std::lock_guard lock(state_->mutex);
        ++state_->puts;
        if (state_->refuse)
            return ClipboardFault{"the clipboard could not be taken"};
        state_->text.emplace(text);
        state_->extra_types.clear();
        for (const auto& e : extras)
            state_->extra_types += std::string(e.mime_type) + "=" + std::string(e.content) + ";";
        return std::nullopt;
    }
    std::optional<SecretString> read_text() override {
        const std::lock_guard lock(state_->mutex);
        return state_->text ? std::optional(state_->text->clone()) : std::nullopt;
    }
    std::optional<ClipboardFault> clear() override {
        const std::lock_guard lock(state_->mutex);
        state_->text.emplace(std::string_view());
        return std::nullopt;
    }

private:
    std::shared_ptr<MemoryClipboardState> state_;
};

// The service over a fresh memory clipboard; the state to look at or to make refuse.
inline std::shared_ptr<MemoryClipboardState> install_memory_clipboard(std::shared_ptr<ClipboardHelper>& slot) {
    auto state = std::make_shared<MemoryClipboardState>();
    auto service = clipboard_service_create(std::make_unique<MemoryClipboard>(state));
    if (service.ok())
        slot = std::shared_ptr<ClipboardHelper>(std::move(service).value());
    return state;
}

} // namespace kesra::test
