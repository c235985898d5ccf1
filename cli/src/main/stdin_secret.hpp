// Secrets from standard input: one line per secret (a password, a passphrase), read through one
// process-wide buffered reader so that successive reads return successive lines however the
// input arrived. Every buffer that holds input bytes is wiped. Nothing else reads standard input.
#pragma once

#include <mutex>
#include <string_view>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra::cli {

// The longest secret line, its line feed included. Longer input is refused without reading more.
inline constexpr std::size_t kMaxSecretLine = 64 * 1024;

// A line reader over one descriptor; bytes read past the current line wait for the next call.
class SecretLineReader {
public:
    explicit SecretLineReader(int fd) : fd_(fd) {}

    // The next line without its trailing carriage returns and line feeds. `what` names the secret
    // in the message of an empty line: INVALID_ARGUMENT "expected {what} on stdin". Bytes that are
    // not UTF-8 are IO_ERROR; a closed descriptor counts as the end of input.
    Result<SecretString> read_secret(std::string_view what);

private:
    // Appends the next chunk of at most `most` bytes to the buffer; false at the end of input.
    Result<bool> fill(std::size_t most);

    int fd_;
    std::mutex mutex_;
    SecretBytes buffer_;    // read from fd_, not yet returned
    std::size_t start_ = 0; // the first byte of buffer_ not yet returned
};

// One secret line of the process's standard input.
Result<SecretString> read_stdin_secret(std::string_view what);

} // namespace kesra::cli
