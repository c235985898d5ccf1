// A FAKE secret store: entries in memory, and each operation can be told to fail with a given
// error. It stands in for the real stores only where a test needs a store that fails on demand (a
// real keyring or key file cannot be made to fail one chosen call), and in the benchmarks and fuzz
// targets, whose ledger key lives only for the run.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kesra/secret_store.hpp"

namespace kesra::test {

class MemorySecretStore final : public SecretStore {
public:
    // When set, the operation returns this error and changes nothing.
    std::optional<CoreError> fail_get;
    std::optional<CoreError> fail_set;
    std::optional<CoreError> fail_remove;

    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        std::lock_guard lock(mutex_);
        if (fail_get)
            return *fail_get;
        auto it = entries_.find(std::string(name));
        if (it == entries_.end())
            return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(it->second.clone());
    }
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        if (fail_set)
            return *fail_set;
        entries_.insert_or_assign(std::string(name), SecretBytes(bytes));
        ++sets_;
        return ok_status();
    }
    Status remove(std::string_view name) override {
        std::lock_guard lock(mutex_);
        if (fail_remove)
            return *fail_remove;
        entries_.erase(std::string(name));
        return ok_status();
    }

    Result<std::vector<SecretBytes>> set_aside_keys() override {
        std::lock_guard lock(mutex_);
        if (fail_get)
            return *fail_get;
        std::vector<SecretBytes> keys;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->first.starts_with(kSetAsideKeyPrefix))
                keys.push_back(it->second.clone());
        return keys;
    }

    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : entries_)
            out.push_back(entry.first);
        return out;
    }
    bool contains(std::string_view name) const {
        std::lock_guard lock(mutex_);
        return entries_.count(std::string(name)) != 0;
    }
    // How many successful sets there were, so a test can tell that nothing was stored.
    int set_count() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, SecretBytes> entries_;
    int sets_ = 0;
};

} // namespace kesra::test
