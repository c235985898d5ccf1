/*
 * Puts text on the clipboard, checks by reading it back that it stayed there, and later clears it
 * only if it is still the same text. A copy returns a keyed fingerprint that the caller hands back
 * for the clearing, so the text itself need not be kept for that. One lock covers each whole copy
 * or clear, because both take several backend calls that must not interleave.
 */
#include "kesra/clipboard.hpp"

#include <exception>

#include "kesra/crypto.hpp"

namespace kesra {

namespace {

constexpr std::array<ClipboardExtra, 1> kExtras{kClipboardPasswordHint};

CoreError clipboard_error(std::string_view text) {
    return CoreError::internal("clipboard error: " + std::string(text));
}

} // namespace

Result<std::unique_ptr<ClipboardService>>
clipboard_service_create(std::unique_ptr<ClipboardBackend> backend) {
    std::unique_ptr<ClipboardService> service(new ClipboardService(std::move(backend)));
    // The key is filled before the service is handed out. It is random for each service, so a
    // fingerprint is meaningful only to the service that made it.
    KESRA_TRY(crypto::random_bytes(service->key_));
    return service;
}

ClipboardService::~ClipboardService() {
    secure_wipe(key_.data(), key_.size());
}

Result<ClipboardFingerprint> ClipboardService::fingerprint(std::string_view text) const {
    return crypto::siphash13(key_, crypto::as_bytes(text));
}

// A backend that throws leaves the lock free (the guard unwinds) and the service usable.
Result<ClipboardFingerprint> ClipboardService::clipboard_copy_verified(std::string_view text) {
    try {
        std::lock_guard guard(lock_);
        return copy_locked(text);
    } catch (const std::exception& e) {
        return clipboard_error(e.what());
    }
}

Result<bool> ClipboardService::clipboard_clear_text(ClipboardFingerprint fp) {
    try {
        std::lock_guard guard(lock_);
        return clear_locked(fp);
    } catch (const std::exception& e) {
        return clipboard_error(e.what());
    }
}

Result<ClipboardFingerprint> ClipboardService::copy_locked(std::string_view text) {
    // Only a text that did not stay is tried a second time; a fault from the write itself returns
    // at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto fault = backend_->put_text(text, kExtras))
            return clipboard_error(fault->text);
        // A failed read counts as an empty text; the read-back is wiped when it goes out of scope.
        const std::optional<SecretString> back = backend_->read_text();
        const std::string_view seen = back ? back->view() : std::string_view{};
        if (seen.size() == text.size() && seen == text)
            return fingerprint(text);
    }
    return clipboard_error("the copied text did not stay on the clipboard");
}

Result<bool> ClipboardService::clear_locked(ClipboardFingerprint fp) {
    const std::optional<SecretString> current = backend_->read_text();
    if (!current)
        return false;
    KESRA_TRY_ASSIGN(seen, fingerprint(current->view()));
    // Something else was copied since, so it is left alone; false reports that nothing was
    // cleared, not an error.
    if (seen != fp)
        return false;
    if (auto fault = backend_->clear())
        return clipboard_error(fault->text);
    return true;
}

CoreError error_clipboard_files_unsupported() {
    return CoreError::invalid_argument("copying files to the clipboard is not supported on this system yet");
}

} // namespace kesra
