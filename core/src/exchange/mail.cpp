/*
 * Fills in a mail template from a ledger record. mail_render walks the body once, copies plain
 * text through and swaps known placeholders for the record's values, with mail_size_text and
 * mail_created_text turning the stored size and time into readable form. A missing password, hash
 * or size gets a substitute text, and a time that cannot be parsed is shown as stored, so
 * rendering has no error result. The output is a SecretString because it may contain the password.
 */
#include "kesra/mail.hpp"

#include "kesra/clock.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kesra {
namespace {

constexpr std::string_view kDash = "\u2014";
constexpr Bilingual kNone{.en = "None", .ja = "なし"}; // {password} when there is none

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table as m - 1; parse_rfc3339 tests the month first.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// A fixed count of decimal digits at s[pos].
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t count) {
    // A position past the end gives no value instead of a read out of bounds, so the parser can
    // ask for fields before it knows the length.
    if (pos + count > s.size())
        return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
}

struct ParsedTime {
    std::int64_t unix_seconds; // the instant, leap seconds folded into the second before
    // Positive east of UTC: "+09:00" is 32400.
    std::int32_t offset_seconds;
};

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)"; a space may stand for the T.
std::optional<ParsedTime> parse_rfc3339(std::string_view s) {
    const auto year = digits(s, 0, 4);
    const auto month = digits(s, 5, 2);
    const auto day = digits(s, 8, 2);
    const auto hour = digits(s, 11, 2);
    const auto minute = digits(s, 14, 2);
    const auto second = digits(s, 17, 2);
    // The digit tests must come first: a seconds field read at 17 proves that 19 characters exist,
    // which makes the separator reads up to s[16] valid.
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    // The month is checked before days_in_month uses it, and second 60 is let through for leap
    // seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        // The fraction needs at least one digit and is then dropped, not rounded.
        const std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == start)
            return std::nullopt;
    }
    if (i >= s.size())
        return std::nullopt;
    std::int32_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        const auto oh = digits(s, i + 1, 2);
        const auto om = digits(s, i + 4, 2);
        // om is read from i + 4, so once it has a value s[i + 3] is in range.
        if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        // The cast comes before the sign because the digits are unsigned: "-05:30" gives 19800,
        // then -19800.
        offset = static_cast<std::int32_t>(*oh * 3600 + *om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    const unsigned sec = *second == 60 ? 59 : *second;
    // The fields are local time, so the offset is subtracted to reach UTC: 09:00:00+09:00 becomes
    // 00:00:00Z of the same day.
    const std::int64_t local = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + sec;
    return ParsedTime{local - offset, offset};
}

// std::to_chars ignores the locale, so the decimal mark is a point everywhere. A value too long
// for the buffer gives "?".
std::string fixed(double v, int decimals) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "?";
    return std::string(buf.data(), r.ptr);
}

struct Placeholder {
    std::string_view token;
    int id;
};
// The ids are the case labels in mail_render, so a new token needs a case there too. No token is
// the start of another, so their order does not matter.
constexpr std::array<Placeholder, 6> kPlaceholders{{
    {"{name}", 0},
    {"{password}", 1},
    {"{sha256}", 2},
    {"{created}", 3},
    {"{size}", 4},
    {"{note}", 5},
}};

} // namespace

// Units step by 1024, and a value below 10 keeps one decimal: 1536 bytes give "1.5 KB", 20480 give
// "20 KB". TB is the last unit and takes whatever is left.
std::string mail_size_text(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    const auto b = static_cast<double>(bytes);
    const double kb = b / 1024.0;
    const double mb = b / (1024.0 * 1024.0);
    const double gb = b / (1024.0 * 1024.0 * 1024.0);
    const double tb = b / (1024.0 * 1024.0 * 1024.0 * 1024.0);
    double value = tb;
    std::string_view unit = "TB";
    if (kb < 1024) {
        value = kb;
        unit = "KB";
    } else if (mb < 1024) {
        value = mb;
        unit = "MB";
    } else if (gb < 1024) {
        value = gb;
        unit = "GB";
    }
    return fixed(value, value < 10 ? 1 : 0) + " " + std::string(unit);
}

std::string mail_created_text(std::string_view stored, std::time_t now) {
    const auto parsed = parse_rfc3339(stored);
    if (!parsed)
        return std::string(stored);
    // This machine's offset is preferred; the one written in the stored text serves when the clock
    // gives none. With an offset of 32400, "2024-01-01T00:30:00Z" reads "2024/01/01 09:30".
    const std::int32_t offset = clock_local_offset(now).value_or(parsed->offset_seconds);
    const CivilTime t = civil_from_seconds(parsed->unix_seconds + offset);
    // Shifting by the offset can push a date at either end of the range out of four-digit years,
    // such as 9999-12-31T23:30:00Z at +09:00.
    if (t.date.year < 0 || t.date.year > 9999)
        return std::string(stored);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}", t.date.year, t.date.month, t.date.day, t.hour, t.minute);
}

SecretString mail_render(std::string_view body, const LedgerRecord& record, std::optional<std::string_view> password,
                         Language language) {
    SecretString out;
    std::size_t i = 0;
    while (i < body.size()) {
        const std::size_t open = body.find('{', i);
        if (open == std::string_view::npos) {
            out.append(body.substr(i));
            break;
        }
        out.append(body.substr(i, open - i));
        const std::string_view rest = body.substr(open);
        const Placeholder* hit = nullptr;
        for (const Placeholder& p : kPlaceholders)
            if (rest.starts_with(p.token))
                hit = &p;
        // A brace that starts no known token stays as text, and the scan moves on by one
        // character, so "{{name}" still has its inner placeholder filled.
        if (!hit) {
            out.push_back('{');
            i = open + 1;
            continue;
        }
        switch (hit->id) {
        case 0:
            out.append(record.label);
            break;
        case 1:
            // Only an absent password gives the "None" text; one that is present but empty adds
            // nothing.
            out.append(password ? *password : kNone.in(language));
            break;
        case 2:
            out.append(record.sha256 ? std::string_view(*record.sha256) : kDash);
            break;
        case 3:
            out.append(mail_created_text(record.created_at, std::time(nullptr)));
            break;
        case 4:
            // The sign is tested before the cast, which would turn a negative size into a huge
            // one.
            if (record.zip_size && *record.zip_size >= 0)
                out.append(mail_size_text(static_cast<std::uint64_t>(*record.zip_size)));
            else
                out.append(kDash);
            break;
        default:
            out.append(record.note);
            break;
        }
        // The scan resumes after the token in the body and never looks at inserted text, so a
        // label that contains "{password}" is not expanded.
        i = open + hit->token.size();
    }
    return out;
}

} // namespace kesra
