/*
 * Turns a file name template and a naming context into an output path that nothing occupies, then
 * has a caller-supplied move claim it. Templates are expanded first and cleaned afterwards, so
 * characters that come from token values are made harmless along with the literal ones. The result
 * is shortened to fit path limits, numbered if the name is taken, and handed to the move. Looking
 * at a path reserves nothing, so the move has the final say and a collision there starts the
 * choice again.
 */
#include "kesra/output_names.hpp"

#include <array>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "kesra/clock.hpp"
#include "kesra/utf8.hpp"
#include "util/atomic_file.hpp"

namespace kesra {
namespace {

// Each entry needs a matching branch in token_value or a row in kTimeTokens; a word added only
// here would pass the template check and expand to the parent text.
constexpr std::array<std::string_view, 13> kTokens = {"name",  "date",  "time",  "datetime", "year",
                                                      "month", "day",   "hour",  "minute",   "hash",
                                                      "id",    "count", "parent"};

constexpr std::size_t kMaxTemplateChars = 120;
// Paths are kept to 234 UTF-16 units (240 with room for a " (n)" suffix).
constexpr std::size_t kPathUnitBudget = 240;
constexpr std::size_t kPathUnitReserve = 6;
// In characters of the name, not of the whole stem. At or below it the UTF-16 budget no longer
// forces cuts.
constexpr std::size_t kShortestCutName = 8;
// Linux refuses longer path components (ENAMETOOLONG).
constexpr std::size_t kMaxComponentBytes = 255;
constexpr int kRenameAttempts = 8;
constexpr unsigned kLastNumber = 9999;

// '/' is in the set, so a token value can never add a folder level to the path.
bool is_forbidden(char32_t c) {
    return c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

bool is_white(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// The characters of a text; bytes that are not UTF-8 count as U+FFFD.
std::vector<char32_t> chars_of(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    // utf8_next moves `i` itself; the loop relies on it advancing past malformed bytes too.
    while (i < s.size())
        out.push_back(utf8_next(s, i).value_or(U'\uFFFD'));
    return out;
}

// An empty text is blank as well, since the loop then finds nothing to object to.
bool is_blank(std::string_view s) {
    for (const char32_t c : chars_of(s))
        if (!is_white(c))
            return false;
    return true;
}

bool is_token(std::string_view s) {
    for (const std::string_view t : kTokens)
        if (t == s)
            return true;
    return false;
}

// The first `n` characters of a valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k)
        (void)utf8_next(s, i);
    return std::string(s.substr(0, i));
}

// Civil date and time of `when` at its own offset; nullopt when it cannot be formed.
std::optional<std::tm> civil(const NamingTime& when) {
    // Adding the offset before gmtime_r makes the UTC conversion yield local fields: second 0 with
    // an offset of 3600 gives 1970-01-01 01:00:00. The process's own time zone plays no part.
    std::int64_t local = 0;
    if (__builtin_add_overflow(when.unix_seconds, static_cast<std::int64_t>(when.utc_offset_seconds), &local))
        return std::nullopt;
    const auto t = static_cast<std::time_t>(local);
    std::tm tm{};
    if (!::gmtime_r(&t, &tm))
        return std::nullopt;
    return tm;
}

// A member left empty makes its token vanish from the name rather than fail: with no usable year,
// "{name}-{year}" for "report" becomes "report-".
struct TimeTexts {
    std::string date, time, datetime, year, month, day, hour, minute;
};

// For 5 March 2024, 07:08:09, date is "20240305", time "070809" and datetime "20240305-070809".
// When civil gives nothing, every text stays empty.
TimeTexts time_texts(const NamingTime& when) {
    TimeTexts out;
    const auto tm = civil(when);
    if (!tm)
        return out;
    const long year = 1900L + tm->tm_year;
    out.time = fmt::format("{:02}{:02}{:02}", tm->tm_hour, tm->tm_min, tm->tm_sec);
    out.month = fmt::format("{:02}", tm->tm_mon + 1);
    out.day = fmt::format("{:02}", tm->tm_mday);
    out.hour = fmt::format("{:02}", tm->tm_hour);
    out.minute = fmt::format("{:02}", tm->tm_min);
    // A year that does not fit in four digits leaves the texts that hold it empty.
    if (year >= 0 && year <= 9999) {
        out.year = fmt::format("{:04}", year);
        out.date = out.year + out.month + out.day;
        out.datetime = out.date + "-" + out.time;
    }
    return out;
}

// The tokens that stand for a text of the naming time.
constexpr std::array<std::pair<std::string_view, std::string TimeTexts::*>, 8> kTimeTokens{{
    {"date", &TimeTexts::date},
    {"time", &TimeTexts::time},
    {"datetime", &TimeTexts::datetime},
    {"year", &TimeTexts::year},
    {"month", &TimeTexts::month},
    {"day", &TimeTexts::day},
    {"hour", &TimeTexts::hour},
    {"minute", &TimeTexts::minute},
}};

// Expects a word that is_token accepted, because whatever matches no earlier branch falls through
// to the parent text. The hash is made valid UTF-8 before first_chars cuts it to 8 characters, and
// the id gives 8 hex digits from its first 4 bytes.
std::string token_value(std::string_view token, const NameContext& ctx, const TimeTexts& t) {
    if (token == "name")
        return ctx.name;
    for (const auto& [name, text] : kTimeTokens)
        if (token == name)
            return t.*text;
    if (token == "hash")
        return first_chars(utf8_lossy(ctx.hash), 8);
    if (token == "id")
        return fmt::format("{:02x}{:02x}{:02x}{:02x}", ctx.id.bytes[0], ctx.id.bytes[1], ctx.id.bytes[2],
                           ctx.id.bytes[3]);
    if (token == "count")
        return std::to_string(ctx.count);
    return ctx.parent; // "parent"
}

// Values are appended to the output and never scanned again, so a file called "{date}" keeps its
// braces.
std::string expand_tokens(std::string_view tmpl, const NameContext& ctx) {
    const TimeTexts times = time_texts(ctx.when);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            return out;
        }
        out.append(tmpl.substr(pos, open - pos));
        const std::size_t close = tmpl.find('}', open + 1);
        if (close != std::string_view::npos && is_token(tmpl.substr(open + 1, close - open - 1))) {
            out += token_value(tmpl.substr(open + 1, close - open - 1), ctx, times);
            pos = close + 1;
        } else {
            // Only the brace itself is copied, and the search resumes right after it, so a real
            // token further in is still found: "{na{name}" with the name "x" gives "{nax".
            out += '{';
            pos = open + 1;
        }
    }
}

void strip_trailing_dots_and_spaces(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
}

// "a:b. " becomes "a_b", "..." becomes "archive" and "CON" becomes "_CON". Stripping has to come
// before the empty test, because a stem of dots alone is empty only after it.
std::string safe_stem(std::string_view expanded) {
    std::string stem;
    stem.reserve(expanded.size());
    for (const char32_t c : chars_of(expanded)) {
        if (is_forbidden(c))
            stem += '_';
        else
            utf8_append(stem, c);
    }
    strip_trailing_dots_and_spaces(stem);
    if (stem.empty())
        stem = "archive";
    if (is_reserved_device_name(stem))
        stem.insert(0, "_");
    return stem;
}

// Cuts a valid UTF-8 text to at most `max` bytes without splitting a character.
std::string cut_bytes(std::string_view s, std::size_t max) {
    if (s.size() <= max)
        return std::string(s);
    std::size_t end = max;
    // s[end] is the first byte that would be dropped. While it is a continuation byte the cut lies
    // inside a character, so it moves back: "aé" is 3 bytes, and a limit of 2 yields "a".
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return std::string(s.substr(0, end));
}

// The stem shortened so that it and `suffix_bytes` more fit in one path component; the cut
// stem is made safe again (trailing dots, reserved names).
std::string fit_stem(std::string_view stem, std::size_t suffix_bytes) {
    // Avoids unsigned wrap-around when the suffix alone fills the component; the limit is then 0.
    const std::size_t max = suffix_bytes < kMaxComponentBytes ? kMaxComponentBytes - suffix_bytes : 0;
    if (stem.size() <= max)
        return std::string(stem);
    std::string cut = cut_bytes(stem, max);
    strip_trailing_dots_and_spaces(cut);
    // Cutting can expose a device name: "CON", 260 spaces and "x" is not reserved, but cut and
    // stripped it is "CON". One byte is given up first so that the added underscore still fits.
    if (is_reserved_device_name(cut)) {
        cut = cut_bytes(cut, max > 0 ? max - 1 : 0);
        strip_trailing_dots_and_spaces(cut);
        cut.insert(0, "_");
    }
    return cut.empty() ? std::string("archive") : cut;
}

// Characters above U+FFFF take a surrogate pair, hence two units.
std::size_t utf16_units(const std::filesystem::path& p) {
    std::size_t units = 0;
    for (const char32_t c : chars_of(p.native()))
        units += c > 0xFFFF ? 2 : 1;
    return units;
}

// Takes the extension without its dot; an empty one adds no dot either.
std::string dotted(std::string_view extension) {
    return extension.empty() ? std::string() : "." + std::string(extension);
}

// Free means that nothing at all is there: a dangling link takes the name too.
enum class Slot { free, taken, unknown };

Slot slot_at(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0)
        return Slot::taken;
    // Only ENOENT proves the name free. Other errors, such as a folder that may not be searched,
    // say nothing about it.
    return errno == ENOENT ? Slot::free : Slot::unknown;
}

// The path of the length rule: the name is shortened, character by character, until the path
// fits, never below 8 characters; beyond that the file name must still fit in one component.
std::filesystem::path shortened_path(const std::filesystem::path& folder, std::string_view tmpl,
                                     const NameContext& ctx, std::string_view extension) {
    const std::string name = utf8_lossy(ctx.name);
    std::size_t n = chars_of(name).size();
    const std::string ext = dotted(extension);
    NameContext cut = ctx;
    for (;;) {
        // The whole template is expanded anew for each length, as {name} may occur several times
        // and cleaning can change the length. With "{name}", a folder of 200 units, a 40-letter
        // name and ".pdf", the path has 245 units; the name shrinks to 29 letters, giving 234.
        cut.name = first_chars(name, n);
        const std::string stem = naming_expand(tmpl, cut);
        const std::filesystem::path path = folder / (stem + ext);
        const bool units_fit =
            utf16_units(path) + kPathUnitReserve <= kPathUnitBudget || n <= kShortestCutName;
        const bool bytes_fit = stem.size() + ext.size() <= kMaxComponentBytes;
        if (units_fit && bytes_fit)
            return path;
        // With the name used up, the rest of the template is what is too long, so the stem itself
        // is cut.
        if (n == 0)
            return folder / (fit_stem(stem, ext.size()) + ext);
        --n;
    }
}

} // namespace

// Stricter than expansion, which copies unknown or unclosed braces as they are. A blank template
// passes because naming falls back to another one. A lone "}" is accepted too.
Status naming_template_check(std::string_view name_template) {
    if (is_blank(name_template))
        return ok_status();
    const auto fail = [](std::string_view reason) {
        return CoreError::invalid_argument("file name template: " + std::string(reason));
    };
    const std::vector<char32_t> chars = chars_of(name_template);
    // Counts characters, not bytes, so 120 accented letters are allowed.
    if (chars.size() > kMaxTemplateChars)
        return fail("at most 120 characters");
    for (const char32_t c : chars)
        if (is_forbidden(c))
            return fail("must not contain / \\ : * ? \" < > |");
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = name_template.find('{', pos);
        if (open == std::string_view::npos)
            return ok_status();
        const std::size_t close = name_template.find('}', open + 1);
        if (close == std::string_view::npos)
            return fail("unclosed {");
        const std::string_view token = name_template.substr(open + 1, close - open - 1);
        if (!is_token(token))
            return fail("unknown token {" + std::string(token) + "}");
        pos = close + 1;
    }
}

// The offset is looked up for the same instant; when it is not known, 0 makes the names use UTC.
NamingTime naming_local_now() {
    NamingTime now{static_cast<std::int64_t>(std::time(nullptr)), 0};
    now.utc_offset_seconds = clock_local_offset(now.unix_seconds).value_or(0);
    return now;
}

// Returns the stem only, without folder or extension. A blank template acts as "{name}".
std::string naming_expand(std::string_view name_template, const NameContext& ctx) {
    const std::string tmpl = is_blank(name_template) ? std::string("{name}") : utf8_lossy(name_template);
    return safe_stem(expand_tokens(tmpl, ctx));
}

// The answer is a snapshot: another process may take the path before it is used, so the caller
// needs a move that refuses to overwrite.
std::filesystem::path naming_candidate_path(const std::filesystem::path& folder,
                                            std::string_view name_template, const NameContext& ctx,
                                            std::string_view extension) {
    const std::filesystem::path first = shortened_path(folder, name_template, ctx, extension);
    if (slot_at(first) != Slot::taken)
        return first;

    const std::string file = first.filename().native();
    const std::size_t dot = file.rfind('.');
    // A dot in first place starts a hidden file's name, not an extension: ".profile" is numbered
    // as ".profile (2)", but "report.pdf" as "report (2).pdf".
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? file.substr(0, dot) : file;
    const std::string ext = has_ext ? file.substr(dot) : std::string();
    for (unsigned n = 2; n <= kLastNumber; ++n) {
        // The number counts against the component limit: 251 letters plus ".pdf" fill 255 bytes,
        // so with " (2)" the stem is cut to 247.
        const std::string number = fmt::format(" ({})", n);
        const std::filesystem::path p =
            first.parent_path() / (fit_stem(stem, number.size() + ext.size()) + number + ext);
        const Slot s = slot_at(p);
        // A path that cannot be examined is left to the move, which reports why.
        if (s != Slot::taken)
            return p;
    }
    // With every number up to 9999 taken, the first path goes back and the move meets EEXIST
    // there.
    return first;
}

// The temporary file is the thing being moved, and it is unlinked on each failure path of the
// overload below.
Result<std::filesystem::path> naming_free_output_name(const OutputNameRequest& request,
                                                      const std::filesystem::path& temp_file) {
    return naming_free_output_name(
        request, [&](const std::filesystem::path& to) { return util::rename_no_replace(temp_file, to); },
        [&] { ::unlink(temp_file.c_str()); });
}

// `move` must return 0 or an errno value, and EEXIST when the target exists, since that alone
// triggers another choice. `drop` runs once before an error is returned and not at all on success.
Result<std::filesystem::path> naming_free_output_name(const OutputNameRequest& request, const OutputMove& move,
                                                      const std::function<void()>& drop) {
    const auto give_up = [&](CoreError err) -> Result<std::filesystem::path> {
        drop();
        return err;
    };
    const std::string_view tmpl = request.name_template && !is_blank(*request.name_template)
                                      ? std::string_view(*request.name_template)
                                      : std::string_view(request.fallback_template);
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        const std::filesystem::path path =
            request.exact ? *request.exact
                          : naming_candidate_path(request.folder, tmpl, request.context, request.extension);
        // Runs before the move and again for each new choice, so the hook may see several paths,
        // and the last one counts. Its error ends the whole operation.
        if (request.on_chosen) {
            Status hooked = request.on_chosen(path);
            if (!hooked.ok())
                return give_up(std::move(hooked).error());
        }
        const int err = move(path);
        if (err == 0)
            return path;
        if (err != EEXIST)
            return give_up(CoreError::io_errno(err));
        // An exact path leaves nothing else to choose, so a collision is final.
        if (request.exact)
            return give_up(CoreError::output_exists(path));
        // Another process took the name since it was chosen: choose again.
    }
    return give_up(CoreError::internal("could not find a free output file name"));
}

// Extension and letter case do not matter: "con .txt" is reserved, "console" is not.
bool is_reserved_device_name(std::string_view name) {
    // The part before the first dot, white space at its end dropped, in ASCII upper case: no
    // device name is longer than 7 characters, so no more are kept.
    const std::string_view stem = name.substr(0, name.find('.'));
    constexpr std::size_t kLongest = 7;
    char32_t base[kLongest]{};
    std::size_t count = 0, kept = 0; // characters seen; up to the last that is not white space
    for (std::size_t i = 0; i < stem.size();) {
        const char32_t c = utf8_next(stem, i).value_or(U'\uFFFD');
        if (!is_white(c)) {
            // An eighth character that is not white space rules out every device name, while white
            // space that far along may still be trailing.
            if (count >= kLongest)
                return false;
            kept = count + 1;
        }
        if (count < kLongest)
            base[count] = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
        ++count;
    }
    const std::u32string_view b(base, kept);
    if (b == U"CON" || b == U"PRN" || b == U"AUX" || b == U"NUL" || b == U"CONIN$" || b == U"CONOUT$")
        return true;
    if (b.size() != 4 || (b.substr(0, 3) != U"COM" && b.substr(0, 3) != U"LPT"))
        return false;
    // Digits 1 to 9 and the superscripts ¹, ² and ³ count, so "COM1" is reserved and "COM0" is
    // not.
    const char32_t d = b[3];
    return (d >= '1' && d <= '9') || d == U'\u00B9' || d == U'\u00B2' || d == U'\u00B3';
}

// Uses the chosen folder when that option is on and filled in, otherwise the input's own parent:
// "/a" gives "/", and a bare "file.txt" gives ".".
std::filesystem::path output_folder_for_input(bool location_is_folder,
                                              const std::optional<std::filesystem::path>& folder,
                                              const std::filesystem::path& input) {
    // An empty folder text is no folder: outputs never land in the working folder.
    if (location_is_folder && folder && !folder->empty())
        return *folder;
    // A trailing separator names the same item: "a/b/" lies in "a".
    std::string s = input.native();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    const std::filesystem::path trimmed(s);
    // Catches an empty input and the root itself, which have no item name to take a parent of.
    if (!trimmed.has_relative_path())
        return ".";
    const std::filesystem::path parent = trimmed.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view text_ellipsis() {
    return "\u2026";
}

} // namespace kesra
