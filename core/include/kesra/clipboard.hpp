// The checked clipboard copy: put a text on the clipboard, check that it stayed there, and later
// clear it only while it still holds that text. Callers keep a keyed fingerprint, never the text.
// The clipboard itself (X11, Wayland) is a backend that the desktop program provides.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// An extra data type offered beside the text.
struct ClipboardExtra {
    std::string_view mime_type;
    std::string_view content;
};

// Tells clipboard-history tools not to record the text.
inline constexpr ClipboardExtra kClipboardPasswordHint{"x-kde-passwordManagerHint", "secret"};

// The clipboard interface's own error text.
struct ClipboardFault {
    std::string text;
};

// The regular clipboard (never the primary selection). Implementations wipe every copy of a text
// they hold once they no longer need it.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // Puts the text with the extra types beside it; does not wait for a clipboard manager.
    virtual std::optional<ClipboardFault> put_text(std::string_view text,
                                                   std::span<const ClipboardExtra> extras) = 0;
    // The clipboard's text; nullopt when it cannot be read or holds no text.
    virtual std::optional<SecretString> read_text() = 0;
    virtual std::optional<ClipboardFault> clear() = 0;
};

using ClipboardFingerprint = std::uint64_t;

class ClipboardHelper {
public:
    virtual ~ClipboardHelper() = default;
    // Copies the text and checks that it stayed; returns its fingerprint.
    virtual Result<ClipboardFingerprint> clipboard_copy_verified(std::string_view text) = 0;
    // Clears the clipboard when its text has this fingerprint; true when it cleared.
    virtual Result<bool> clipboard_clear_text(ClipboardFingerprint fingerprint) = 0;
};

// The one implementation: a backend behind a lock, held for one whole copy with its check or one
// clear, and a random SipHash-1-3 key chosen at creation.
class ClipboardService final : public ClipboardHelper {
public:
    ~ClipboardService() override;
    ClipboardService(const ClipboardService&) = delete;
    ClipboardService& operator=(const ClipboardService&) = delete;

    Result<ClipboardFingerprint> clipboard_copy_verified(std::string_view text) override;
    Result<bool> clipboard_clear_text(ClipboardFingerprint fingerprint) override;

private:
    friend Result<std::unique_ptr<ClipboardService>>
        clipboard_service_create(std::unique_ptr<ClipboardBackend>);
    explicit ClipboardService(std::unique_ptr<ClipboardBackend> backend) : backend_(std::move(backend)) {}

    Result<ClipboardFingerprint> fingerprint(std::string_view text) const;
    Result<ClipboardFingerprint> copy_locked(std::string_view text);
    Result<bool> clear_locked(ClipboardFingerprint fingerprint);

    std::mutex lock_;
    std::unique_ptr<ClipboardBackend> backend_;
    std::array<std::uint8_t, 16> key_{};
};

// Fails only when the system's random source does.
Result<std::unique_ptr<ClipboardService>> clipboard_service_create(std::unique_ptr<ClipboardBackend> backend);

// InvalidArgument "copying files to the clipboard is not supported on this system yet".
CoreError error_clipboard_files_unsupported();

} // namespace kesra
