// Generated passwords for archives and PDFs, how a job's password comes about, the rule for typed
// passwords, and the crack-time estimate shown beside a password or a password policy. Not for storing or looking up
// passwords: that is the ledger's job.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

struct PasswordOptions {
    std::uint64_t length = 20;      // 8 to 64 characters
    bool symbols = false;           // add "-_!#%+=?"
    bool exclude_lookalikes = true; // leave out l, o, I, O, 0 and 1
};

// How the password of a new archive, or the open password of a new PDF, comes about: made by
// password_generate, typed by the user (1 to 128 printable ASCII characters, wiped when the
// request is dropped), or none (an archive without encryption, a PDF without an open password).
struct GeneratePassword {
    PasswordOptions options;
};
struct ManualPassword {
    SecretString password;
};
struct NoPassword {};
using PasswordChoice = std::variant<GeneratePassword, ManualPassword, NoPassword>;

// The options of owner passwords (PDF) and of password_generate_distinct.
inline constexpr PasswordOptions kOwnerPasswordOptions{24, false, true};

// The class alphabets in their fixed order: lower case, upper case, digits and, with
// `symbols`, the symbols. A password's alphabet is their concatenation.
std::vector<std::string_view> password_alphabet(bool symbols, bool exclude_lookalikes);

// A new random password holding at least one character of every class.
// INVALID_ARGUMENT for a length outside 8..=64; INTERNAL when the OS random source fails.
Result<SecretString> password_generate(const PasswordOptions& options);

// A password with the owner-password options that differs from `other` byte for byte.
Result<SecretString> password_generate_distinct(std::string_view other);

// Typed passwords: 1 to 128 printable ASCII characters (0x20..0x7E), else INVALID_ARGUMENT.
Status password_check_manual(std::string_view password);

enum class CrackUnit : std::uint8_t { instant, seconds, minutes, hours, days, years, many_years, impossible };

// The JSON form of a unit: its name ("many_years").
std::string_view crack_unit_name(CrackUnit unit);

struct CrackEstimate {
    double log10_seconds = 0; // may be negative
    CrackUnit unit = CrackUnit::instant;
    std::uint64_t amount = 0; // 0 for instant, many_years and impossible
};

// The estimate for one password; JSON members in this order.
struct CrackTime {
    double bits = 0;
    CrackEstimate gpu1;   // 3e7 guesses per second
    CrackEstimate gpu100; // 3e9 guesses per second
    bool weak = true;     // gpu100 needs less than one year
};

// The estimate for an entropy of `bits`; on average half the key space is searched.
CrackTime strength_crack_time(double bits);

// The entropy of a password that password_generate would make: length x log2(alphabet size).
double password_generated_bits(const PasswordOptions& options);

// The estimate for a typed password, from a password-strength estimator's guess count.
// An empty password has 0 bits.
CrackTime password_strength(std::string_view password);

} // namespace kesra
