/*
 * Turns the name stored in an archive entry into a relative path to extract to, or refuses it with
 * an issue that says why. safe_entry_path first rebuilds the name component by component, mending
 * what can be mended, then walks the mended name again to join the path and find what must still
 * be refused. Both walks split through each_component, so they agree on what a separator is.
 * Refusals go through entry_issue, which escapes the name for display; the functions share no
 * state beyond a constant table.
 */
#include "kesra/entry_names.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "kesra/output_names.hpp"
#include "kesra/utf8.hpp"
#include "util/unicode_text.hpp"

namespace kesra {
namespace {

// Characters that would hide, reorder or break the text around them when shown.
constexpr bool needs_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || c == 0x2060 || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// What other systems refuse in a file name, on top of the invisible characters.
constexpr bool is_forbidden_ascii(char32_t c) {
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

// The two tests above for each ASCII character, looked up instead of compared one by one: what a
// repair replaces, and what a check refuses.
struct AsciiClasses {
    // The sets differ at 0x7F: a repair replaces it, while a check lets it pass. Both tables have
    // 0x80 entries, so callers must test for a byte below 0x80 before indexing.
    std::array<bool, 0x80> repaired{}, refused{};
    constexpr AsciiClasses() {
        for (char32_t c = 0; c < 0x80; ++c) {
            repaired[c] = needs_escape(c) || is_forbidden_ascii(c);
            refused[c] = c < 0x20 || is_forbidden_ascii(c);
        }
    }
};
constexpr AsciiClasses kAscii;

bool is_separator(char c, Backslash backslash = Backslash::separator) {
    return c == '/' || (c == '\\' && backslash == Backslash::separator);
}

// Calls `f` with each component of `name` in order, the empty ones too, while it returns true.
template <class F> void each_component(std::string_view name, Backslash backslash, F&& f) {
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is reported too: "a/"
    // gives "a" and "", and an empty name gives one empty component. The size test comes first,
    // which keeps name[i] in range.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i], backslash)) {
            if (!f(name.substr(start, i - start)))
                return;
            start = i + 1;
        }
    }
}

bool is_drive_prefix(std::string_view c) {
    return c.size() >= 2 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z')) && c[1] == ':';
}

// The character, trailing-dot and device-name repairs of one component, appended to `name`;
// true when any applied.
bool repair_component(std::string_view in, std::string& name, Backslash backslash) {
    bool tidied = false;
    const std::size_t start = name.size();
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            // A backslash that is an ordinary character here would still split the path on systems
            // that treat it as a separator, so it is replaced.
            const bool repair = kAscii.repaired[b] || (b == '\\' && backslash == Backslash::character);
            name += repair ? '_' : static_cast<char>(b);
            tidied = tidied || repair;
            ++i;
            continue;
        }
        const std::size_t first = i;
        const std::optional<char32_t> c = utf8_next(in, i);
        if (c && needs_escape(*c)) {
            name += '_';
            tidied = true;
        } else {
            name.append(in.substr(first, i - first)); // invalid bytes stay for the check to refuse
        }
    }
    // Works backwards over the whole run, so "a. " becomes "a__". Stopping at `start` keeps the
    // loop off the components already in `name`.
    for (std::size_t k = name.size(); k > start && (name[k - 1] == '.' || name[k - 1] == ' '); --k) {
        name[k - 1] = '_';
        tidied = true;
    }
    // Tested on the repaired text, after the trailing dots and spaces are gone, because that is
    // the name that would be created.
    if (is_reserved_device_name(std::string_view(name).substr(start))) {
        name.insert(start, 1, '_');
        tidied = true;
    }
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

// Returns the first rule the component breaks, or nothing when it passes. The messages are string
// literals, so the returned view stays valid. An empty component passes; callers deal with those
// themselves.
std::optional<std::string_view> entry_component_check(std::string_view component) {
    for (const char ch : component)
        if (const auto b = static_cast<unsigned char>(ch); b < 0x80 && kAscii.refused[b])
            return "invalid character in file name"; // only ASCII ones are refused
    if (!component.empty() && (component.back() == ' ' || component.back() == '.'))
        return "file name ends with a dot or space";
    if (is_reserved_device_name(component))
        return "reserved device name";
    return std::nullopt;
}

Result<SafeEntryName> safe_entry_path(std::string_view stored, std::optional<std::uint32_t> unix_mode, bool tidy,
                                      Backslash backslash) {
    std::string recomposed;
    // Only the composing to NFC depends on `tidy`; the repairs below are made either way.
    if (tidy && !util::is_nfc(stored))
        recomposed = util::to_nfc(stored);
    const std::string_view composed = recomposed.empty() ? stored : std::string_view(recomposed);

    SafeEntryName out;
    out.name.reserve(composed.size());
    bool first = true;
    each_component(composed, backslash, [&](std::string_view c) {
        if (!first)
            out.name += '/';
        // These are copied unrepaired so that the second walk can still recognise them. Otherwise
        // the trailing-dot repair would turn ".." into "__", and "C:" would become "C_" and pass
        // as a folder.
        if (c.empty() || c == "." || c == ".." || (first && is_drive_prefix(c)))
            out.name.append(c);
        else if (repair_component(c, out.name, backslash))
            out.tidied = true;
        first = false;
        return true;
    });
    // Wider than `tidied`: "a\b" split at its backslash becomes "a/b", which sets `changed` but
    // not `tidied`.
    out.changed = out.name != stored;

    // The top four bits of a Unix mode hold the file type: 0xA1FF masks to 0xA000, a link, while
    // 0x81A4 masks to 0x8000, a regular file.
    if (unix_mode && (*unix_mode & 0xF000) == 0xA000)
        return refuse(IssueReason::link, "symbolic link entry", out.name);
    // Must be tested on its own: the walk below skips empty components, so "/a" would otherwise
    // come out as the relative path "a".
    if (!stored.empty() && is_separator(stored.front(), backslash))
        return refuse(IssueReason::path_traversal, "absolute path", out.name);

    // The components that stay joined into the path, until one climbs out or names a drive; the
    // first refusal among them.
    bool built = true, any = false;
    std::optional<std::string_view> why;
    out.path.reserve(out.name.size());
    each_component(out.name, backslash, [&](std::string_view c) {
        if (c.empty() || c == ".")
            return true;
        // Any ".." ends the walk, even in "a/../b", which would stay inside the destination. A
        // colon counts only before the first joined component.
        if (c == ".." || (!any && c.find(':') != std::string_view::npos)) {
            built = false;
            return false;
        }
        // Remembered rather than returned at once, because a ".." further on takes precedence and
        // is reported as path traversal.
        if (!why)
            why = utf8_valid(c) ? entry_component_check(c) : std::optional<std::string_view>("invalid file name");
        if (any)
            out.path += '/';
        out.path.append(c);
        any = true;
        return true;
    });
    if (built) {
        if (why)
            return refuse(IssueReason::reserved_name, *why, out.name);
        if (!any)
            return refuse(IssueReason::reserved_name, "empty entry name", out.name);
        return out;
    }
    // Looks through the whole name for "..", past the point where the walk above stopped:
    // "C:/../x" is reported as path traversal, "C:/x" as an invalid character.
    bool climbs = false;
    each_component(out.name, backslash, [&](std::string_view c) {
        climbs = c == "..";
        return !climbs;
    });
    if (climbs)
        return refuse(IssueReason::path_traversal, "path escapes the destination", out.name);
    std::optional<std::string_view> bad;
    each_component(out.name, backslash, [&](std::string_view c) {
        if (!c.empty() && c != ".")
            bad = entry_component_check(c);
        return !bad;
    });
    if (bad)
        return refuse(IssueReason::reserved_name, *bad, out.name);
    return refuse(IssueReason::path_traversal, "path escapes the destination", out.name);
}

// True when a component is exactly "__MACOSX", at any depth, or when the last non-empty one starts
// with "._". So "a/._b/" matches despite its final slash, while "._a/b" does not.
bool is_mac_metadata_name(std::string_view stored) {
    std::string_view last;
    bool metadata_folder = false;
    each_component(stored, Backslash::separator, [&](std::string_view c) {
        if (!c.empty())
            last = c;
        metadata_folder = c == "__MACOSX";
        return !metadata_folder;
    });
    return metadata_folder || (last.size() >= 2 && last.substr(0, 2) == "._");
}

ArchiveIssue entry_issue(IssueReason reason, std::string_view message, std::string_view name) {
    std::string entry = names_display_escape(name);
    // Built before `entry` is moved into the issue on the next line.
    std::string text = fmt::format("{}: {}", message, entry);
    return ArchiveIssue{reason, std::move(entry), std::move(text), nullptr};
}

ArchiveIssue archive_issue_for_path(IssueReason reason, std::string_view message, const std::filesystem::path& path) {
    return entry_issue(reason, message, utf8_lossy(path.native()));
}

} // namespace kesra
