// The ZIP side of container inspection: the entry index from the central directory as our ZIP
// reader reads it, and the first bytes of an entry through the reader's decoders. Every byte
// comes through the inspection's CappedReader.
#include <algorithm>
#include <cstring>
#include <span>

#include "identify/container_index.hpp"
#include "kesra/container_inspect.hpp"
#include "kesra/zip.hpp"
#include "kesra/cp437.hpp"

namespace kesra::identify {
namespace {

constexpr std::uint16_t kExtraAes = 0x9901;

// Holds the CappedReader by reference, so that reader must outlive the zip::Reader, and the
// ZipEntries around it, built on this input.
class BudgetInput final : public zip::Input {
public:
    BudgetInput(CappedReader& reader, std::uint64_t size) : reader_(reader), size_(size) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        reader_.seek(offset);
        // Can yield fewer bytes than asked for; the returned count tells the caller how much of
        // out was filled, and the rest is left untouched.
        KESRA_TRY_ASSIGN(bytes, reader_.read_up_to(out.size()));
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return bytes.size();
    }
    Result<std::uint64_t> size() override { return size_; }

private:
    CappedReader& reader_;
    std::uint64_t size_;
};

// Walks the extra field as records of a little-endian 2-byte id, a 2-byte length and that many
// data bytes. The bytes 01 99 07 00 give id 0x9901 and length 7, which is a match; with another id
// the walk would move on by 4 + 7 = 11. A tail shorter than a 4-byte header ends the walk, and so
// does a length that points past the end.
bool has_aes_extra(std::string_view extra) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        const auto byte = [&](std::size_t at) { return std::size_t{static_cast<std::uint8_t>(extra[at])}; };
        const std::size_t id = byte(i) | byte(i + 1) << 8;
        const std::size_t len = byte(i + 2) | byte(i + 3) << 8;
        if (id == kExtraAes)
            return true;
        i += 4 + len;
    }
    return false;
}

class ZipEntries final : public ContainerEntries {
public:
    explicit ZipEntries(zip::Reader reader) : reader_(std::move(reader)) {
        const auto& entries = reader_.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string name = zip_name_text(entries[i].name);
            // For repeated names try_emplace keeps the first record, whereas in index_ the last
            // spelling wins among names that normalize alike.
            by_raw_.try_emplace(entries[i].name, i);
            by_text_.try_emplace(name, i);
            // std::move is only a cast here, so name is still intact when normalize_entry_name
            // reads it; the maps above had to take their copy first.
            index_.insert_or_assign(normalize_entry_name(name), std::move(name));
        }
    }

    const EntryIndex& index() const override { return index_; }

    // Looks the name up by raw bytes first and by decoded text only when that misses, so an exact
    // raw match wins. An unknown name, an encrypted entry and a failed open or read all give
    // nullopt. limit must be at least 1, because std::clamp needs its lower bound not to exceed
    // the upper.
    std::optional<std::string> head(const std::string& stored_name, std::size_t limit) override {
        const auto raw = by_raw_.find(stored_name);
        const auto text = raw == by_raw_.end() ? by_text_.find(stored_name) : by_text_.end();
        if (raw == by_raw_.end() && text == by_text_.end())
            return std::nullopt;
        const std::size_t i = raw != by_raw_.end() ? raw->second : text->second;
        const zip::Entry& entry = reader_.entries()[i];
        if (entry.encrypted() || has_aes_extra(entry.extra))
            return std::nullopt;
        auto opened = reader_.open_entry(i, nullptr);
        if (!opened.ok())
            return std::nullopt;
        // Sized by the declared length; content beyond it is an error of the reader anyway.
        std::string out(static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.uncompressed_size, 1, limit)), '\0');
        // An entry declared empty still gets a one-byte buffer, so it is read once; the final
        // resize then cuts the result to what arrived, here nothing.
        std::size_t have = 0;
        while (have < out.size()) {
            auto got = (*opened)->read({reinterpret_cast<std::uint8_t*>(out.data()) + have, out.size() - have});
            if (!got.ok())
                return std::nullopt;
            if (*got == 0)
                break;
            have += *got;
        }
        out.resize(have);
        return out;
    }

private:
    zip::Reader reader_;
    std::unordered_map<std::string, std::size_t> by_raw_;  // raw name bytes -> first record
    std::unordered_map<std::string, std::size_t> by_text_; // decoded name -> first record
    EntryIndex index_;
};

} // namespace

std::unique_ptr<ContainerEntries> open_zip_entries(CappedReader& reader, std::uint64_t size) {
    auto opened = zip::Reader::open(std::make_shared<BudgetInput>(reader, size));
    if (!opened.ok())
        return nullptr;
    return std::make_unique<ZipEntries>(std::move(opened).value());
}

} // namespace kesra::identify
