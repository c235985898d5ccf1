// The errors of our RAR reader (the header scanner, the decrypted view and libarchive beneath it)
// by kind, and the one table that turns them into the errors extraction reports.
#pragma once

#include <string>

#include "kesra/error.hpp"

namespace kesra::rar {

enum class ErrorKind : std::uint8_t {
    io,       // reading the archive failed; `sys_errno` says why
    method,   // a compression method the reader does not decode
    feature,  // a format, encryption or link variant the reader does not handle
    memory,   // a dictionary or other allocation beyond what the reader allows
    volume,   // data that needs another volume
    password, // encrypted content that the password (or its absence) does not open
    link,     // a link that points outside the archive
    damaged,  // everything else: not RAR, damaged headers, checksum mismatches, truncated data
};

struct ReaderError {
    ErrorKind kind = ErrorKind::damaged;
    std::string text; // the reader's description
    int sys_errno = 0;
};

// WRONG_PASSWORD or NO_PASSWORD_CANDIDATE for the password kind, by whether one was given.
CoreError rar_error_to_core(const ReaderError& error, bool password_given);

// Shorthands for the scanner's own errors.
CoreError damaged(std::string text);
CoreError unsupported_feature(std::string text);

} // namespace kesra::rar
