#include "commands/support.hpp"

#include <charconv>
#include <system_error>

namespace kesra::app {
namespace {

// The shortest decimal text that reads back as the same double ("0", "-7.477121254719663").
void append_double(std::string& out, double value) {
    char buf[32];
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, error == std::errc() ? end : buf);
}

void append_crack(std::string& out, const CrackEstimate& estimate) {
    out += "{\"log10_seconds\":";
    append_double(out, estimate.log10_seconds);
    out += ",\"unit\":\"";
    out += crack_unit_name(estimate.unit);
    out += "\",\"amount\":";
    out += std::to_string(estimate.amount);
    out += '}';
}

} // namespace

std::string strength_text(const CrackTime& strength) {
    std::string out = "{\"bits\":";
    append_double(out, strength.bits);
    out += ",\"gpu1\":";
    append_crack(out, strength.gpu1);
    out += ",\"gpu100\":";
    append_crack(out, strength.gpu100);
    out += ",\"weak\":";
    out += strength.weak ? "true" : "false";
    out += '}';
    return out;
}

namespace commands {

// Every character as drawn from the whole alphabet, whatever the length; the generator's own
// limits do not apply to a rating.
Result<Answer> strength_for_policy(CommandContext&, const StrengthForPolicyArgs& args) {
    const PasswordOptions options{args.length, args.symbols, args.exclude_lookalikes};
    return Answer::text(strength_text(strength_crack_time(password_generated_bits(options))));
}

Result<Answer> strength_for_password(CommandContext&, const StrengthForPasswordArgs& args) {
    return Answer::text(strength_text(password_strength(args.password.view())));
}

} // namespace commands
} // namespace kesra::app
