// Entries that wait for the user's word on whether to save something (a typed password after the
// job that used it), each under its token for a limited time. Expired entries are swept on every
// insert and lookup, on the clock the caller passes, so that nothing waits longer than its time.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "kesra/extract.hpp"
#include "kesra/secret.hpp"
#include "kesra/uuid.hpp"
#include "state/clock.hpp"

namespace kesra::app {

template <class Entry> class PendingSaves {
public:
    // An entry is gone once this long has passed since its insertion.
    static constexpr std::chrono::seconds kLifetime{600};

    // Puts the entry under the token, replacing one there.
    void insert(const Clock& clock, const Uuid& token, Entry entry) {
        const auto now = clock.monotonic_now();
        const std::lock_guard lock(mutex_);
        sweep(now);
        entries_.insert_or_assign(token, Held{std::move(entry), now + kLifetime});
    }

    // Takes the entry out; nothing when there is none or its time is up.
    std::optional<Entry> take(const Clock& clock, const Uuid& token) {
        const std::lock_guard lock(mutex_);
        sweep(clock.monotonic_now());
        const auto it = entries_.find(token);
        if (it == entries_.end())
            return std::nullopt;
        std::optional<Entry> taken(std::move(it->second.entry));
        entries_.erase(it);
        return taken;
    }

    // Whether the token has an entry whose time is not up.
    bool contains(const Clock& clock, const Uuid& token) {
        const std::lock_guard lock(mutex_);
        sweep(clock.monotonic_now());
        return entries_.contains(token);
    }

    std::size_t size(const Clock& clock) {
        const std::lock_guard lock(mutex_);
        sweep(clock.monotonic_now());
        return entries_.size();
    }

private:
    struct Held {
        Entry entry;
        std::chrono::steady_clock::time_point gone_at;
    };

    void sweep(std::chrono::steady_clock::time_point now) {
        std::erase_if(entries_, [&](const auto& item) { return now >= item.second.gone_at; });
    }

    std::mutex mutex_;
    std::map<Uuid, Held> entries_;
};

// An extraction's password that waits: the archive, the job's report and, when the user typed the
// password, that password (one found on another record stays in the ledger; the report's
// ledger_source names it).
struct PendingExtractSave {
    std::filesystem::path archive;
    ExtractReport report;
    std::optional<SecretString> password;
};

// A PDF's typed password that waits: the protected input, the unprotected copy and the password.
struct PendingPdfSave {
    std::filesystem::path source;
    std::string output;
    SecretString password;
};

} // namespace kesra::app
