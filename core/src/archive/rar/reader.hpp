// libarchive over the decrypted view: the file entries it decodes, one after another, and their
// data. Its errors come back as ours: the view's own error when a read of the view failed, else
// libarchive's text sorted into our reader's kinds (libarchive gives them no codes of their own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "archive/rar/errors.hpp"
#include "archive/rar/plain_view.hpp"
#include "kesra/result.hpp"

namespace kesra::rar {

struct DecodedEntry {
    bool symlink = false; // libarchive takes it for a link (it creates nothing here either way)
    std::optional<std::uint64_t> size;
};

class Reader {
public:
    // libarchive's RAR or RAR 5 reader over `view`, which must outlive the Reader. `password_given`
    // chooses between the two password errors.
    static Result<std::unique_ptr<Reader>> open(PlainView& view, Version version, bool password_given);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next entry's header; none at the end of the archive.
    Result<std::optional<DecodedEntry>> next();
    // Data of the current entry: the bytes read, 0 at its end.
    Result<std::size_t> read(std::span<std::uint8_t> out);

    struct State;

private:
    explicit Reader(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

// The kind of a libarchive error, from its errno and text.
ReaderError classify_libarchive_error(int error_number, std::string text);

} // namespace kesra::rar
