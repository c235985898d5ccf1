// Entry names of archives being extracted: the one step that turns a stored name into a relative
// path that can only land inside the destination, the per-component check, the Mac metadata test,
// the display form of names in messages and the issue of a refused name.
// Not here: writing anything (the extraction sink does), decoding legacy encodings (each source).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kesra/archive_issue.hpp"
#include "kesra/result.hpp"

namespace kesra {

// The name with every control or invisible character (C0, DEL, C1, bidirectional marks and
// overrides, zero-width characters, line and paragraph separators, the byte order mark) written
// as \u{XXXX}. A name without such characters comes back unchanged; bytes that are not UTF-8
// come back as U+FFFD. Never fails.
std::string names_display_escape(std::string_view name);

// A stored entry name made safe.
struct SafeEntryName {
    std::string path;     // components joined by "/": never empty, ".", absolute, nor holding ".."
    std::string name;     // the repaired name, separators written as "/", empty and "." kept
    bool tidied = false;  // a component was altered by the character, trailing-dot or device rule
    bool changed = false; // `name` differs byte for byte from the stored name
};

// What a "\" in a stored name is: a separator, as Windows tools write names, or, in names written on
// Unix, one more character that other systems cannot hold, repaired to "_" like the others.
enum class Backslash : std::uint8_t { separator, character };

// Repairs what is merely awkward and refuses what cannot be made safe: UNSAFE_ARCHIVE with reason
// link ("symbolic link entry"), path_traversal ("absolute path", "path escapes the destination") or
// reserved_name (the component check's message, "invalid file name", "empty entry name").
// `unix_mode` is the entry's mode when the archive gives one; `tidy` composes names to NFC.
Result<SafeEntryName> safe_entry_path(std::string_view stored, std::optional<std::uint32_t> unix_mode, bool tidy,
                                      Backslash backslash = Backslash::separator);

// One path component as a file name: nullopt when it is usable, else the refusal's message
// (reason reserved_name): "invalid character in file name", "file name ends with a dot or space"
// or "reserved device name". "/" and "\" are not looked at.
std::optional<std::string_view> entry_component_check(std::string_view component);

// "__MACOSX" as any component, or a last component of two bytes or more beginning with "._".
bool is_mac_metadata_name(std::string_view stored);

// {reason, entry: the escaped name, message: "<message>: <escaped name>"}.
ArchiveIssue entry_issue(IssueReason reason, std::string_view message, std::string_view name);
// The same for a path, its text made valid UTF-8 first.
ArchiveIssue archive_issue_for_path(IssueReason reason, std::string_view message, const std::filesystem::path& path);

} // namespace kesra
