// The two kinds of container that inspection looks into, behind one small interface: the index of
// entries by normalised name and the first bytes of one entry. The ZIP side stands over our ZIP
// reader, the compound-file side over libgsf; both read only through the inspection's budget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "kesra/file_signature.hpp"

namespace kesra::identify {

// Normalised entry name -> the name as the container gives it.
using EntryIndex = std::unordered_map<std::string, std::string>;

class ContainerEntries {
public:
    virtual ~ContainerEntries() = default;
    virtual const EntryIndex& index() const = 0;
    // Up to `limit` bytes from the start of the entry named as in the index, or nullopt when it
    // cannot be read.
    virtual std::optional<std::string> head(const std::string& stored_name, std::size_t limit) = 0;
};

// The ZIP archive in the file of `size` bytes, found also behind a prefix such as a
// self-extractor; nullptr when there is none or its central directory cannot be read.
std::unique_ptr<ContainerEntries> open_zip_entries(CappedReader& reader, std::uint64_t size);

// The compound file in the file of `size` bytes; nullptr when it is none, is damaged, or its
// structures would need more than the budget.
std::unique_ptr<ContainerEntries> open_compound_entries(CappedReader& reader, std::uint64_t size);

} // namespace kesra::identify
