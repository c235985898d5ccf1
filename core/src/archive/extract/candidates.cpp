/*
 * Gathers the passwords worth trying on an encrypted archive into one ordered list. A record id
 * read from the archive's comment leads, records sharing its fingerprint follow, and sets of ids
 * and texts keep later ledger lookups from repeating what earlier ones found. The ledger is locked
 * here only around the first two queries, not while the archive is fingerprinted. A locked gate is
 * judged once the ledger's part is complete, so the refusal depends on what was found.
 */
#include "archive/extract/candidates.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "kesra/archive_fingerprint.hpp"
#include "kesra/hex.hpp"
#include "kesra/ledger_passwords.hpp"
#include "kesra/utf8.hpp"
#include "util/ascii_case.hpp"
#include "util/text_trim.hpp"

namespace kesra::extract {
namespace {

// Any standard textual form of a UUID, in the hyphenated lower-case form Uuid::parse reads.
std::optional<Uuid> parse_any_uuid(std::string_view t) {
    if (t.size() >= 9 && (t.substr(0, 9) == "urn:uuid:" || t.substr(0, 9) == "URN:UUID:"))
        t.remove_prefix(9);
    else if (t.size() >= 2 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, t.size() - 2);
    std::string hex;
    if (t.size() == 32) {
        hex.assign(t);
    } else if (t.size() == 36) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The groups are 8-4-4-4-12 digits, so hyphens belong at 8, 13, 18 and 23 and nowhere
            // else; 36 characters then leave exactly 32 for the digits.
            const bool hyphen_at = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen_at != (t[i] == '-'))
                return std::nullopt;
            if (!hyphen_at)
                hex += t[i];
        }
    } else {
        return std::nullopt;
    }
    // Both accepted lengths leave 32 characters here, so the fixed cuts below at 8, 12, 16 and 20
    // stay within the string.
    if (!std::all_of(hex.begin(), hex.end(), is_hex_digit))
        return std::nullopt;
    hex = util::ascii_lowered(hex);
    return Uuid::parse(hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                       "-" + hex.substr(20));
}

void wipe_all(std::vector<Candidate>& list) {
    list.clear();
} // SecretString wipes itself

} // namespace

std::optional<Uuid> read_stamp(std::string_view comment) {
    if (!utf8_valid(comment))
        return std::nullopt;
    const std::string_view t = detail::trim_white_space(comment);
    constexpr std::string_view kPrefix = "KESRA-ID:";
    if (t.size() < kPrefix.size() || t.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    return parse_any_uuid(t.substr(kPrefix.size()));
}

Result<std::vector<Candidate>> collect_password_candidates(Ledger& ledger, ExtractOptions& options,
                                                           const std::filesystem::path& archive,
                                                           std::optional<Uuid> stamp) {
    std::vector<Candidate> list;
    // With the gate off the archive is not even fingerprinted; only a typed password can be
    // listed.
    if (options.ledger_gate != LedgerGate::off) {
        std::set<Uuid> taken;
        if (stamp) {
            auto guard = ledger.lock();
            KESRA_TRY_ASSIGN(pw, ledger_password_by_id(guard.conn(), *stamp));
            if (pw) {
                list.push_back({std::move(*pw), *stamp, LedgerSource::ledger_by_stamp});
                taken.insert(*stamp);
            }
        }
        KESRA_TRY_ASSIGN(fingerprint, archive_fingerprint(archive));
        {
            auto guard = ledger.lock();
            KESRA_TRY_ASSIGN(found, ledger_passwords_by_fingerprint(guard.conn(), fingerprint));
            for (PasswordCandidate& c : found)
                if (taken.insert(c.id).second)
                    list.push_back({std::move(c.password), c.id, LedgerSource::ledger_by_fingerprint});
        }
        if (options.saved_search) {
            // These views point into the passwords held by list, so list must not grow while they
            // are in use; new finds wait in added.
            std::set<std::string_view> texts;
            for (const Candidate& c : list)
                texts.insert(c.password.view());
            KESRA_TRY_ASSIGN(saved, ledger_password_candidates(ledger));
            std::vector<Candidate> added;
            for (PasswordCandidate& c : saved)
                if (texts.count(c.password.view()) == 0)
                    added.push_back({std::move(c.password), c.id, LedgerSource::ledger_search});
            for (Candidate& c : added)
                list.push_back(std::move(c));
        }
        // The lookups run even under a locked gate, because only a non-empty password found there
        // is a reason to refuse.
        if (options.ledger_gate == LedgerGate::locked) {
            for (const Candidate& c : list) {
                if (!c.password.view().empty()) {
                    wipe_all(list);
                    options.password.reset();
                    return CoreError::ledger_locked();
                }
            }
        }
    }
    if (options.password) {
        list.push_back({std::move(*options.password), std::nullopt, LedgerSource::manual});
        // Moving the value out leaves the optional engaged, so it is reset to make the request
        // hold no password.
        options.password.reset();
    }
    if (list.empty())
        return CoreError::no_password_candidate();
    return list;
}

} // namespace kesra::extract
