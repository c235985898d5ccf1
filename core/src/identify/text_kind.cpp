/*
 * Turns a sample of bytes into text and names the kind of text it holds. decode_text_sample tries
 * byte order marks, then UTF-8, then Shift_JIS, and yields UTF-8 or nothing. detect_text_kind
 * splits decoded text into lines and runs a fixed series of tests in which the first match wins,
 * with distinctive marks early and columns of separators last. Both take a flag telling whether
 * the sample is the whole file; when it is not, a character or row cut by the end is not held
 * against it.
 */
#include "kesra/text_kind.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "kesra/utf8.hpp"
#include "util/ascii_case.hpp"
#include "util/text_trim.hpp"

namespace kesra {
namespace {

// Indexed by the numeric value of TextEncoding, so the order must follow that enum.
constexpr std::array<std::string_view, 6> kEncodingNames{"ASCII",          "UTF-8",          "UTF-8 (BOM)",
                                                         "UTF-16LE (BOM)", "UTF-16BE (BOM)", "Shift_JIS"};

// An unscoped enum, so its values serve directly as indexes into kKinds. The two lists must keep
// the same order and length, or a test would return the record of another kind.
enum Kind : std::size_t {
    internet_shortcut,
    registry_script,
    html_application,
    windows_script_file,
    html,
    json,
    mbox,
    email_message,
    yaml,
    ini,
    powershell_script,
    vbscript,
    javascript,
    markdown,
    log_file,
    tsv,
    csv,
};

using K = FileKind;
constexpr std::array<TextKind, 17> kKinds{{
    {"internet_shortcut", "Internet Shortcut", "URL", "application/x-mswinurl", "url", K::text},
    {"registry_script", "Registry Script", "REG", "text/x-ms-regedit", "reg", K::script},
    {"html_application", "HTML Application", "HTA", "application/hta", "hta", K::script},
    {"windows_script_file", "Windows Script File", "WSF", "text/xml", "wsf", K::script},
    {"hypertext_markup_language", "HyperText Markup Language", "HTML", "text/html", "html", K::text},
    {"json", "JSON", "JSON", "application/json", "json", K::text},
    {"mbox", "Mailbox", "MBOX", "application/mbox", "mbox", K::text},
    {"email_message", "Email Message", "EML", "message/rfc822", "eml", K::text},
    {"yaml", "YAML", "YAML", "application/yaml", "yaml", K::text},
    {"ini", "INI Configuration", "INI", "text/plain", "ini", K::text},
    {"powershell_script", "PowerShell Script", "PS1", "text/x-powershell", "ps1", K::script},
    {"vbscript", "VBScript", "VBS", "text/vbscript", "vbs", K::script},
    {"javascript", "JavaScript", "JS", "text/javascript", "js", K::script},
    {"markdown", "Markdown", "MD", "text/markdown", "md", K::text},
    {"log_file", "Log File", "LOG", "text/plain", "log", K::text},
    {"tsv", "Tab-Separated Values", "TSV", "text/tab-separated-values", "tsv", K::text},
    {"csv", "Comma-Separated Values", "CSV", "text/csv", "csv", K::text},
}};

// ---- decoding ----------------------------------------------------------------------------------

bool acceptable(char32_t cp) {
    // Of the control characters only tab, line feed, form feed and carriage return occur in text
    // here. NUL, escape, DEL and the range 0x80 to 0x9F mark the data as binary.
    if (cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r')
        return true;
    return cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F);
}

// Whether s[at..] is the start of one UTF-8 sequence cut short by the end.
bool cut_sequence(std::string_view s, std::size_t at) {
    const std::size_t left = s.size() - at;
    const auto lead = static_cast<std::uint8_t>(s[at]);
    // The lead byte fixes the length. 0xC0, 0xC1 and values above 0xF4 never start a valid
    // sequence and give 0. If all the needed bytes are present, the fault is not a cut.
    const std::size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (need == 0 || left >= need)
        return false;
    // The bytes that are there must still be possible ones: E3 81 at the end is a cut three-byte
    // character, while E0 80 is an overlong form and a real fault.
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        // The second byte of some leads has a narrower range (no overlong forms, surrogates or
        // code points past U+10FFFF).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (i == at + 1) {
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
            else if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
        }
        if (b < lo || b > hi)
            return false;
    }
    return true;
}

// The length of the valid UTF-8 in s: all of it, or with `allow_cut` all but a sequence cut by
// the end; nullopt for any other fault.
std::optional<std::size_t> valid_utf8_length(std::string_view s, bool allow_cut) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Kept because utf8_next takes the index by reference, and the cut test needs the place
        // where the faulty sequence starts.
        const std::size_t at = i;
        if (!utf8_next(s, i))
            return allow_cut && cut_sequence(s, at) ? std::optional(at) : std::nullopt;
    }
    return s.size();
}

bool all_acceptable(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto cp = utf8_next(s, i);
        if (!cp || !acceptable(*cp))
            return false;
    }
    return true;
}

// Decodes the units after the byte order mark to UTF-8. A surrogate without its partner or a
// control character rejects the whole text; with an incomplete sample, half a unit or half a pair
// at the very end is dropped instead.
std::optional<std::string> decode_utf16(std::string_view s, bool big_endian, bool complete) {
    if (s.size() % 2 != 0) {
        if (complete)
            return std::nullopt;
        s.remove_suffix(1);
    }
    auto unit = [&](std::size_t i) {
        const auto a = static_cast<std::uint8_t>(s[i]), b = static_cast<std::uint8_t>(s[i + 1]);
        return static_cast<char32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        char32_t cp = unit(i);
        // A low surrogate is valid only as the second half of a pair, and that one is consumed
        // below, so meeting it here is a fault.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= s.size()) {
                if (complete)
                    return std::nullopt;
                break;
            }
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of two then passes over the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (!acceptable(cp))
            return std::nullopt;
        utf8_append(out, cp);
    }
    return out;
}

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

// Shift_JIS by its byte structure: enough double-byte characters, not outnumbered by half-width
// katakana. The text keeps ASCII and writes placeholders for the Japanese characters.
std::optional<std::string> shift_jis_placeholder(std::string_view s, bool complete) {
    if (s.empty())
        return std::nullopt;
    std::string out;
    std::size_t doubles = 0, katakana = 0, scanned = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if (b == '\t' || b == '\n' || b == '\f' || b == '\r' || in(b, 0x20, 0x7E)) {
            out.push_back(static_cast<char>(b));
        } else if (in(b, 0xA1, 0xDF)) {
            // A half-width katakana is a single byte. Each one is written as the same placeholder,
            // as the later tests look only at ASCII.
            ++katakana;
            utf8_append(out, 0xFF61);
        } else if (in(b, 0x81, 0x84) || in(b, 0x87, 0x9F) || in(b, 0xE0, 0xEA) || in(b, 0xED, 0xEE) ||
                   in(b, 0xFA, 0xFC)) {
            if (i + 1 == s.size()) {
                if (complete)
                    return std::nullopt;
                break;
            }
            // The second byte is consumed together with the first. It can have an ASCII value such
            // as 0x5C, and would otherwise be copied out as a separate character.
            const auto t = static_cast<std::uint8_t>(s[++i]);
            if (!in(t, 0x40, 0x7E) && !in(t, 0x80, 0xFC))
                return std::nullopt;
            ++doubles;
            utf8_append(out, 0x3000);
        } else {
            return std::nullopt;
        }
        // Counts bytes up to the end of the last whole character, so a double-byte character cut
        // by the end is not included.
        scanned = i + 1;
    }
    // Two pairs are enough if katakana do not outnumber them: three pairs with three katakana
    // pass, with four they fail. A single pair is weak evidence and needs at least 256 bytes with
    // at most one katakana.
    if ((doubles >= 2 && katakana <= doubles) || (doubles == 1 && katakana <= 1 && scanned >= 256))
        return out;
    return std::nullopt;
}

// ---- text helpers ------------------------------------------------------------------------------

std::vector<std::string_view> split_lines(std::string_view text) {
    // The lines are views into the text, which must outlive them. Empty lines in the middle are
    // kept because they end a mail header block, but a final line feed adds no empty line: "a\n"
    // gives one line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Only a carriage return right before a line feed belongs to the line ending; one at the
        // end of the last, unterminated line stays.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (nl == std::string_view::npos) {
            if (!line.empty())
                lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

std::string_view trim(std::string_view s) { return detail::trim_white_space(s); }
bool blank(std::string_view s) { return trim(s).empty(); }

// Cuts at the offset of the trimmed view inside s, so white space at the end survives.
std::string_view trim_start(std::string_view s) {
    const std::string_view t = trim(s);
    return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(s, n); });
}

bool ext_is(std::optional<std::string_view> ext, std::initializer_list<std::string_view> names) {
    return ext && std::find(names.begin(), names.end(), *ext) != names.end();
}

// The first 4,096 characters after leading white space, ASCII letters lowered.
std::string keyword_text(std::string_view text) {
    const std::string_view rest = trim_start(text);
    std::size_t i = 0;
    // Counts characters, not bytes, so the cut never splits a UTF-8 sequence. Malformed text ends
    // the count early.
    for (int chars = 0; chars < 4096 && i < rest.size(); ++chars)
        if (!utf8_next(rest, i))
            break;
    std::string out(rest.substr(0, i));
    std::transform(out.begin(), out.end(), out.begin(), util::ascii_lower);
    return out;
}

// ---- the tests, in order -----------------------------------------------------------------------

bool internet_shortcut_test(std::string_view first, const std::vector<std::string_view>& lines) {
    constexpr std::string_view kSection = "[InternetShortcut]";
    // The section heading as first line is enough. Otherwise some later section of that name must
    // hold a "url" key, whatever other sections come before it.
    if (util::ascii_iequal(first, kSection))
        return true;
    bool inside = false;
    for (const std::string_view line : lines) {
        const std::string_view t = trim(line);
        if (starts_with(t, "[")) {
            // Each new heading sets this afresh, so a url key under a different section does not
            // count.
            inside = util::ascii_iequal(t, kSection);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (inside && eq != std::string_view::npos && util::ascii_iequal(trim(line.substr(0, eq)), "url"))
            return true;
    }
    return false;
}

bool json_test(std::string_view text, bool complete) {
    const std::string_view t = trim(text);
    if (!starts_with(t, "[") && !starts_with(t, "{"))
        return false;
    // A whole file has to parse as JSON from end to end. A cut sample never would, so there the
    // opening bracket and the next character decide.
    if (complete)
        return nlohmann::json::accept(t);
    const std::size_t next = t.find_first_not_of(" \t\r\n", 1);
    if (next == std::string_view::npos)
        return false;
    // After '{' only a key or the closing brace can follow. After '[' any start of a value is
    // taken: `[1, 2` passes by its digit, `[x` does not.
    const char c = t[next];
    if (t[0] == '{')
        return c == '"' || c == '}';
    return c == '"' || c == '-' || c == '[' || c == ']' || c == '{' || c == 'f' || c == 'n' || c == 't' || is_digit(c);
}

// How many of the lines from `from` on are the well-known mail headers; 0 when a line in the
// header block is no header at all.
std::size_t mail_header_count(const std::vector<std::string_view>& lines, std::size_t from) {
    static constexpr std::array<std::string_view, 10> kNames{"to",          "from",        "date",         "subject",
                                                             "received",    "message-id",  "return-path",  "mime-version",
                                                             "delivered-to", "content-type"};
    std::size_t count = 0;
    // At most 60 lines are looked at, and an empty line ends the block. What was counted by then
    // is returned, so a long header block still counts.
    for (std::size_t i = from, walked = 0; i < lines.size() && walked < 60; ++i, ++walked) {
        const std::string_view line = lines[i];
        if (line.empty())
            break;
        // A line starting with white space continues the header above it and is neither counted
        // nor checked.
        if (line[0] == '\t' || line[0] == ' ')
            continue;
        // The name must be letters, digits or hyphens right up to the colon. One line of prose
        // such as "Dear all, note: ..." therefore brings the result to 0 even after several good
        // headers.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) { return is_ascii_alnum(c) || c == '-'; }))
            return 0;
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), util::ascii_lower);
        // Repeated headers each add one, so two "Received" lines count as two.
        if (std::find(kNames.begin(), kNames.end(), name) != kNames.end())
            ++count;
    }
    return count;
}

bool key_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    if (!std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }))
        return false;
    return colon + 1 == line.size() || line[colon + 1] == ' ';
}

// Judges the first 40 lines that are neither blank nor comments. A directive or a document start
// is accepted under any name, while bare keys need a YAML extension because many other texts
// contain them.
bool yaml_test(const std::vector<std::string_view>& lines, std::optional<std::string_view> ext) {
    std::vector<std::string_view> meaningful;
    for (const std::string_view line : lines) {
        if (meaningful.size() == 40)
            break;
        if (!blank(line) && !starts_with(trim_start(line), "#"))
            meaningful.push_back(line);
    }
    // " = " in any of these lines points to a configuration format with assignments and rules YAML
    // out.
    if (meaningful.empty() || std::any_of(meaningful.begin(), meaningful.end(), [](std::string_view l) { return contains(l, " = "); }))
        return false;
    const std::string_view head = meaningful.front();
    if (head.size() > 4 && starts_with(head, "%YAML"))
        return true;
    // After the document start the second line alone decides, whatever the extension: it must be a
    // key or a list item.
    if (head == "---")
        return meaningful.size() > 1 && (key_line(meaningful[1]) || starts_with(meaningful[1], "- "));
    if (ext_is(ext, {"yml", "yaml"}))
        return std::any_of(meaningful.begin(), meaningful.end(), key_line);
    return false;
}

// Needs a section heading as first meaningful line and at least one assignment somewhere after it.
// Blank lines and those starting with ';' or '#' do not take part.
bool ini_test(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> rest;
    for (const std::string_view line : lines) {
        const std::string_view t = trim(line);
        if (!t.empty() && !starts_with(t, ";") && !starts_with(t, "#"))
            rest.push_back(t);
    }
    if (rest.size() < 2)
        return false;
    // Three characters are the least for a heading with a name, such as "[a]"; "[]" is refused.
    const std::string_view section = rest.front();
    if (section.size() < 3 || !starts_with(section, "[") || !ends_with(section, "]"))
        return false;
    return std::any_of(rest.begin() + 1, rest.end(), [](std::string_view l) {
        const std::size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            return false;
        const std::string_view key = l.substr(0, eq);
        // The key may not be empty or contain white space, not even before the equals sign:
        // "size=1" counts, "size = 1" does not.
        return !blank(key) && std::none_of(key.begin(), key.end(), [](char c) { return c == ' ' || c == '\t'; }) &&
               trim(key) == key;
    });
}

// Asks for both a matching extension and a typical word, since each alone is weak: words like
// "function" or "get-" also occur in prose. The text must already be in lower case, as the words
// are.
const TextKind* script_test(std::string_view lower, std::optional<std::string_view> ext) {
    if (ext_is(ext, {"ps1", "psm1", "psd1"}) &&
        contains_any(lower, {"param(", "write-host", "write-output", "get-", "set-", "new-object", "invoke-",
                             "$psscriptroot", "[cmdletbinding"}))
        return &kKinds[powershell_script];
    if (ext_is(ext, {"vbs", "vbe"}) &&
        contains_any(lower, {"wscript.", "createobject(", "dim ", "msgbox", "end sub", "end function", "option explicit"}))
        return &kKinds[vbscript];
    if (ext_is(ext, {"js", "mjs", "cjs", "jse"}) &&
        contains_any(lower, {"function", "var ", "let ", "const ", "=>", "require(", "import ", "export ", "wscript.",
                             "document.", "console."}))
        return &kKinds[javascript];
    return nullptr;
}

// One heading, list item, code fence or link in the first 200 lines is enough, which is why the
// caller first asks for a Markdown extension.
bool markdown_test(const std::vector<std::string_view>& lines) {
    for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 200); ++i) {
        const std::string_view l = trim_start(lines[i]);
        if (starts_with(l, "# ") || starts_with(l, "## ") || starts_with(l, "- ") || starts_with(l, "* ") ||
            starts_with(l, "```") || (contains(l, "](") && contains(l, "[")))
            return true;
    }
    return false;
}

bool log_test(const std::vector<std::string_view>& lines) {
    auto digits = [](std::string_view s, std::size_t from, std::size_t n) {
        // The length test comes first and keeps the iterators inside the line; a short line simply
        // does not match.
        return s.size() >= from + n && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                                                   s.begin() + static_cast<std::ptrdiff_t>(from + n), is_digit);
    };
    int dated = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 20); ++i) {
        std::string_view l = lines[i];
        // Opening brackets and spaces go first, so "[12:30:01] start" is tested as "12:30:01]
        // start" and matches as a time.
        while (!l.empty() && (l[0] == '[' || l[0] == ' '))
            l.remove_prefix(1);
        const bool date = digits(l, 0, 4) && l.size() > 4 && (l[4] == '-' || l[4] == '/') && digits(l, 5, 2);
        const bool time = digits(l, 0, 2) && l.size() > 2 && l[2] == ':' && digits(l, 3, 2);
        if (date || time)
            ++dated;
    }
    // Two stamped lines among the first 20 are needed, so a single one at the top of a note does
    // not make a log.
    return dated >= 2;
}

// Separators inside double quotes belong to a field: `"a,b",c` counts one comma. A doubled quote
// inside a field flips the state twice and so changes nothing.
std::size_t count_outside_quotes(std::string_view line, char sep) {
    std::size_t n = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == sep && !quoted)
            ++n;
    }
    return n;
}

// Accepts a table when the first 50 rows that are not blank have the same number of separators, at
// least one each. Tabs are tried before commas, so a table with even tabs is TSV even if its
// fields contain commas.
const TextKind* separated_values_test(const std::vector<std::string_view>& lines, bool complete,
                                      std::optional<std::string_view> ext) {
    std::vector<std::string_view> rows;
    for (const std::string_view l : lines)
        if (!blank(l))
            rows.push_back(l);
    // The last row may lack columns that lie beyond the sample and would spoil the comparison. A
    // sole row is kept, as there would be nothing left to judge.
    if (!complete && rows.size() > 1)
        rows.pop_back(); // cut by the end of the sample
    if (rows.empty())
        return nullptr;
    const bool named = ext_is(ext, {"csv", "tsv"});
    for (const auto& [separator, kind] : {std::pair{'\t', tsv}, std::pair{',', csv}}) {
        const char sep = separator;
        const std::size_t count = count_outside_quotes(rows.front(), sep);
        // A separator missing from the first row is passed over; otherwise equal counts of zero
        // would make any text a table.
        if (count == 0)
            continue;
        const std::size_t n = std::min<std::size_t>(rows.size(), 50);
        if (!std::all_of(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n),
                         [&](std::string_view r) { return count_outside_quotes(r, sep) == count; }))
            continue;
        // Small tables need the extension as support. One row always does, and so do two rows with
        // one separator each, which two sentences with a comma could produce. Two rows with two
        // separators, or three rows with one, pass under any name.
        const bool accepted = rows.size() == 1 ? named : !(rows.size() == 2 && count == 1 && !named);
        if (accepted)
            return &kKinds[kind];
    }
    return nullptr;
}

} // namespace

// A value outside the table reads as the last name, so the lookup never leaves the array.
std::string_view text_encoding_name(TextEncoding encoding) {
    const auto i = static_cast<std::size_t>(encoding);
    return i < kEncodingNames.size() ? kEncodingNames[i] : kEncodingNames.back();
}

// Returns nullopt for data that is not text in a supported encoding. An empty sample without a
// mark decodes to empty ASCII text.
std::optional<DecodedText> decode_text_sample(std::string_view s, bool complete) {
    // A UTF-16 mark settles the encoding: when decoding fails after it, no other encoding is
    // tried.
    if (starts_with(s, "\xFF\xFE") || starts_with(s, "\xFE\xFF")) {
        const bool big = s[0] == '\xFE';
        auto text = decode_utf16(s.substr(2), big, complete);
        if (!text)
            return std::nullopt;
        return DecodedText{std::move(*text), big ? TextEncoding::utf16be_bom : TextEncoding::utf16le_bom};
    }
    const bool bom = starts_with(s, "\xEF\xBB\xBF");
    if (bom)
        s.remove_prefix(3);
    // UTF-8 goes before Shift_JIS because it is much stricter about its bytes, so a match is
    // strong evidence. For a cut sample the length excludes the broken character at the end.
    if (const auto valid = valid_utf8_length(s, !complete)) {
        const std::string_view text = s.substr(0, *valid);
        // Valid UTF-8 with forbidden control characters is taken as binary and does not go on to
        // the Shift_JIS test.
        if (!all_acceptable(text))
            return std::nullopt;
        // Looks only at the kept text, so a sample whose single non-ASCII character was cut off
        // reports ASCII.
        const bool high = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
        return DecodedText{std::string(text), bom ? TextEncoding::utf8_bom : high ? TextEncoding::utf8 : TextEncoding::ascii};
    }
    auto text = shift_jis_placeholder(s, complete);
    if (!text)
        return std::nullopt;
    return DecodedText{std::move(*text), TextEncoding::shift_jis};
}

std::span<const TextKind> text_kinds() { return kKinds; }

// The returned pointer refers to the static table and needs no release; nullptr means no kind
// matched or the text is blank. The extension is compared as given with lower-case names, so it
// should arrive lowered and without its dot.
const TextKind* detect_text_kind(std::string_view text, bool complete, std::optional<std::string_view> extension) {
    const std::vector<std::string_view> lines = split_lines(text);
    const auto first_line = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !blank(l); });
    if (first_line == lines.end())
        return nullptr;
    const std::string_view first = trim(*first_line);
    // The markup and script tests search this shortened copy, so a word beyond its 4,096
    // characters is not seen.
    const std::string lower = keyword_text(text);

    if (internet_shortcut_test(first, lines))
        return &kKinds[internet_shortcut];
    if (starts_with(first, "Windows Registry Editor Version") || first == "REGEDIT4")
        return &kKinds[registry_script];
    if (starts_with(lower, "<") && contains(lower, "<hta:application"))
        return &kKinds[html_application];
    // Tested before HTML and JSON. An opening XML declaration alone proves little, so both a job
    // and a script element must appear as well.
    if ((starts_with(lower, "<?xml") || starts_with(lower, "<job") || starts_with(lower, "<package")) &&
        contains(lower, "<job") && contains(lower, "<script"))
        return &kKinds[windows_script_file];
    // A page that opens with something else, such as a comment, is still accepted if it has an
    // html tag and a closing tag.
    if (starts_with(lower, "<!doctype html") || starts_with(lower, "<html") ||
        (starts_with(lower, "<") && contains(lower, "<html") && contains(lower, "</")))
        return &kKinds[html];
    if (json_test(text, complete))
        return &kKinds[json];
    const auto first_index = static_cast<std::size_t>(first_line - lines.begin());
    // The "From " line is no header itself and has no valid name before a colon, so counting
    // begins on the line after it. Its presence lowers the number of headers needed from three to
    // two.
    if (starts_with(first, "From ") && mail_header_count(lines, first_index + 1) >= 2)
        return &kKinds[mbox];
    // Counts from the very first line, so a message that begins with an empty line has no header
    // block and is not matched.
    if (mail_header_count(lines, 0) >= 3)
        return &kKinds[email_message];
    if (yaml_test(lines, extension))
        return &kKinds[yaml];
    if (ini_test(lines))
        return &kKinds[ini];
    if (const TextKind* script = script_test(lower, extension))
        return script;
    if (ext_is(extension, {"md", "markdown"}) && markdown_test(lines))
        return &kKinds[markdown];
    if (ext_is(extension, {"log"}) && log_test(lines))
        return &kKinds[log_file];
    // Comes last because any text with evenly spread commas could match, and the more specific
    // kinds must have had their chance.
    return separated_values_test(lines, complete, extension);
}

} // namespace kesra
