// Container inspection: which container rule (kesra/container_rules.hpp) a ZIP archive or a
// compound file satisfies, judged from its entry names and the first bytes of the entries the
// rules ask for, and how that rule refines an Identification. It reads at most 1 MiB of the file,
// at most 64 KiB of any entry, and never writes or extracts anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kesra/container_rules.hpp"
#include "kesra/identification.hpp"

namespace kesra {

enum class ContainerMode : std::uint8_t { zip, compound_file };

// Bytes one inspection may read from the file, directory structures and entry contents together.
inline constexpr std::uint64_t kInspectionBudget = 1'048'576;
// Bytes of one entry's content the rules are tested against.
inline constexpr std::size_t kEntryContentLimit = 65'536;

// The rule that an open, seekable file satisfies in this mode, or nullptr: a file that is no such
// container, a damaged one, a read error and a spent budget all give nullptr. The file is left at
// offset 0.
const ContainerRule* inspect_container(int fd, ContainerMode mode);

// The record refined by the rule: its id and kind only when the record was a bare ZIP or compound
// file and the rule has an id, then its name (with the rule's version), evidence, reference and
// certain confidence.
void apply_container_rule(Identification& ident, const ContainerRule& rule);

// An entry name as the rules compare it: leading slashes and the control characters that begin a
// piece between slashes removed, then lower-cased in full Unicode. "/Word/Document.xml" gives
// "word/document.xml".
std::string normalize_entry_name(std::string_view name);

} // namespace kesra
