/*
 * Computes the settings in force by laying the machine policy over the user's stored settings.
 * policy_effective loads the policy on each call and takes the settings through the cache, then
 * policy_apply changes its own copy, so forced values do not enter the cache. Placeholders in the
 * backup folder are expanded at that point.
 */
#include "kesra/effective_settings.hpp"

#include <algorithm>
#include <cstdlib>

#include "kesra/utf8.hpp"

namespace kesra {

namespace {

// The value of a set environment variable holding valid UTF-8.
std::optional<std::string_view> env_text(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v || !utf8_valid(v))
        return std::nullopt;
    return std::string_view(v);
}

} // namespace

std::string policy_expand_folder(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('%', i);
        if (open == std::string_view::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += text.substr(open);
            break;
        }
        if (close == open + 1) {
            out += '%';
            // "%%HOME%" therefore gives one "%" followed by the value of HOME.
            i = close; // the second "%" may open a placeholder
            continue;
        }
        const std::string name(text.substr(open + 1, close - open - 1));
        std::optional<std::string_view> value = env_text(name);
        if (!value && name == "USERNAME")
            value = env_text("USER");
        if (value)
            out += *value;
        else
            out += text.substr(open, close - open + 1);
        i = close + 1;
    }
    return out;
}

// The switches tighten settings and do not loosen them: a false flag leaves the user's value
// alone. An explicit password_mode outranks disallow_no_password.
Settings policy_apply(const MachinePolicy& p, Settings s) {
    if (p.password_mode)
        s.password.mode = *p.password_mode;
    else if (p.disallow_no_password && s.password.mode == PasswordMode::none)
        s.password.mode = PasswordMode::random;

    if (p.min_password_length) {
        // The minimum raises but does not lower: with a minimum of 16, a length of 12 becomes 16
        // and 20 stays 20.
        s.password.length = std::max(s.password.length, *p.min_password_length);
        s.pdf.length = std::max(s.pdf.length, *p.min_password_length);
    }

    // An unset optional compares unequal to both modes, so the last branch handles the case
    // without a forced mode.
    if (p.password_mode == PasswordMode::random)
        s.pdf.password_mode = PdfPasswordMode::random;
    else if (p.password_mode == PasswordMode::manual)
        s.pdf.password_mode = PdfPasswordMode::manual;
    else if (!p.password_mode && p.disallow_no_password && s.pdf.password_mode == PdfPasswordMode::none)
        s.pdf.password_mode = PdfPasswordMode::random;

    if (p.always_verify) {
        s.verify = true;
        s.pdf.verify = true;
    }
    if (p.disable_external_tools)
        s.external_tools.clear();
    if (p.disable_ledger_unlock)
        s.ledger_unlock.enabled = false;
    if (p.hide_from_capture)
        s.reveal_hide_from_capture = true;
    if (p.backup_folder)
        s.backup.auto_dir = std::filesystem::path(policy_expand_folder(*p.backup_folder));
    return s;
}

Settings policy_effective(const std::filesystem::path& data_dir, SettingsCache& cache) {
    return policy_apply(policy_load_system(), settings_load_cached(data_dir, cache));
}

} // namespace kesra
