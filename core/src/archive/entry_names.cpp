#include "kesra/entry_names.hpp"

#include <vector>

#include <fmt/format.h>

#include "kesra/output_names.hpp"
#include "kesra/utf8.hpp"
#include "util/unicode_text.hpp"

namespace kesra {
namespace {

// Characters that would hide, reorder or break the text around them when shown.
bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// What other systems refuse in a file name, on top of the invisible characters.
bool is_forbidden_ascii(char32_t c) {
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

bool is_separator(char c, Backslash backslash = Backslash::separator) {
    return c == '/' || (c == '\\' && backslash == Backslash::separator);
}

std::vector<std::string_view> split_components(std::string_view name, Backslash backslash = Backslash::separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i], backslash)) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_drive_prefix(std::string_view c) {
    return c.size() >= 2 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')) && c[1] == ':';
}

// The character, trailing-dot and device-name repairs of one component, appended to `name`;
// true when any applied.
bool repair_component(std::string_view in, std::string& name, Backslash backslash) {
    bool tidied = false;
    std::string out;
    utf8_each(in, [&](std::optional<char32_t> c, std::string_view bytes) {
        if (c && (needs_escape(*c) || is_forbidden_ascii(*c) || (*c == '\\' && backslash == Backslash::character))) {
            out += '_';
            tidied = true;
        } else {
            out.append(bytes); // invalid bytes stay for the check to refuse
        }
    });
    for (std::size_t k = out.size(); k > 0 && (out[k - 1] == '.' || out[k - 1] == ' '); --k) {
        out[k - 1] = '_';
        tidied = true;
    }
    if (is_reserved_device_name(out)) {
        name += '_';
        tidied = true;
    }
    name += out;
    return tidied;
}

CoreError refuse(IssueReason reason, std::string_view message, std::string_view name) {
    return CoreError::unsafe_archive(entry_issue(reason, message, name));
}

} // namespace

std::string names_display_escape(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    utf8_each(name, [&](std::optional<char32_t> c, std::string_view bytes) {
        if (!c)
            out += "\xEF\xBF\xBD";
        else if (needs_escape(*c))
            out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(*c));
        else
            out.append(bytes);
    });
    return out;
}

std::optional<std::string_view> entry_component_check(std::string_view component) {
    std::size_t i = 0;
    while (i < component.size()) {
        const auto c = utf8_next(component, i);
        if (c && (*c < 0x20 || is_forbidden_ascii(*c)))
            return "invalid character in file name";
    }
    if (!component.empty() && (component.back() == ' ' || component.back() == '.'))
        return "file name ends with a dot or space";
    if (is_reserved_device_name(component))
        return "reserved device name";
    return std::nullopt;
}

Result<SafeEntryName> safe_entry_path(std::string_view stored, std::optional<std::uint32_t> unix_mode, bool tidy,
                                      Backslash backslash) {
    const std::string composed = tidy ? util::to_nfc(stored) : std::string(stored);

    SafeEntryName out;
    const std::vector<std::string_view> parts = split_components(composed, backslash);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out.name += '/';
        const std::string_view c = parts[k];
        if (c.empty() || c == "." || c == ".." || (k == 0 && is_drive_prefix(c)))
            out.name.append(c);
        else if (repair_component(c, out.name, backslash))
            out.tidied = true;
    }
    out.changed = out.name != stored;

    const bool absolute = !stored.empty() && is_separator(stored.front(), backslash);
    std::vector<std::string_view> clean;
    bool built = !absolute;
    const std::vector<std::string_view> repaired = split_components(out.name, backslash);
    for (const std::string_view c : repaired) {
        if (!built)
            break;
        if (c.empty() || c == ".")
            continue;
        if (c == ".." || (clean.empty() && c.find(':') != std::string_view::npos))
            built = false;
        else
            clean.push_back(c);
    }

    if (unix_mode && (*unix_mode & 0xF000) == 0xA000)
        return refuse(IssueReason::link, "symbolic link entry", out.name);
    if (absolute)
        return refuse(IssueReason::path_traversal, "absolute path", out.name);
    if (built) {
        for (const std::string_view c : clean) {
            if (!utf8_valid(c))
                return refuse(IssueReason::reserved_name, "invalid file name", out.name);
            if (const auto why = entry_component_check(c))
                return refuse(IssueReason::reserved_name, *why, out.name);
        }
        if (clean.empty())
            return refuse(IssueReason::reserved_name, "empty entry name", out.name);
        for (std::size_t k = 0; k < clean.size(); ++k) {
            if (k > 0)
                out.path += '/';
            out.path.append(clean[k]);
        }
        return out;
    }
    for (const std::string_view c : repaired)
        if (c == "..")
            return refuse(IssueReason::path_traversal, "path escapes the destination", out.name);
    for (const std::string_view c : repaired) {
        if (c.empty() || c == ".")
            continue;
        if (const auto why = entry_component_check(c))
            return refuse(IssueReason::reserved_name, *why, out.name);
    }
    return refuse(IssueReason::path_traversal, "path escapes the destination", out.name);
}

bool is_mac_metadata_name(std::string_view stored) {
    std::string_view last;
    for (const std::string_view c : split_components(stored)) {
        if (c.empty())
            continue;
        if (c == "__MACOSX")
            return true;
        last = c;
    }
    return last.size() >= 2 && last.substr(0, 2) == "._";
}

ArchiveIssue entry_issue(IssueReason reason, std::string_view message, std::string_view name) {
    std::string entry = names_display_escape(name);
    std::string text = fmt::format("{}: {}", message, entry);
    return ArchiveIssue{reason, std::move(entry), std::move(text), nullptr};
}

ArchiveIssue archive_issue_for_path(IssueReason reason, std::string_view message, const std::filesystem::path& path) {
    return entry_issue(reason, message, utf8_lossy(path.native()));
}

} // namespace kesra
