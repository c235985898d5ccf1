// The command rig with what the operation tests share: input files in a folder of their own, the
// settings changed through the core's own writer, the default passwords in the ledger, the end
// event of one job, the record's password and the peers that check what the jobs wrote.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/ledger_passwords.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/ledger_snapshot.hpp"
#include "kesra/settings.hpp"
#include "support/command_rig.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

class ProtectRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.error(), "");
        // Nothing opens a file manager from a test.
        change_settings([](Settings& s) {
            s.output.open_folder = false;
            s.pdf.output.open_folder = false;
        });
    }

    void change_settings(const std::function<void(Settings&)>& change) {
        auto& ledger = rig.ledger();
        const auto saved = settings_update(ledger.data_dir, ledger.ledger.settings_cache(), [&](Settings& s) {
            change(s);
            return ok_status();
        });
        ASSERT_TRUE(saved.ok()) << saved.error().message();
    }

    void set_default_password(bool pdf, std::string_view password) {
        const auto set = rig.ledger().ledger.write([&](SqlConnection& conn) {
            return ledger_meta_set(conn, pdf ? kMetaDefaultPasswordPdf : kMetaDefaultPassword, password);
        });
        ASSERT_TRUE(set.ok()) << set.error().message();
    }

    // The "job://done" or "job://error" of the job, as parsed JSON with its event name in "event".
    std::optional<nlohmann::json> end_of(const std::string& job_id) {
        const auto deadline = std::chrono::steady_clock::now() + CommandRig::kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : rig.events()) {
                if (e.name != "job://done" && e.name != "job://error")
                    continue;
                auto payload = nlohmann::json::parse(e.payload);
                if (payload.value("job_id", "") == job_id) {
                    payload["event"] = e.name;
                    return payload;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job " << job_id << " did not end";
        return std::nullopt;
    }

    // The events of that name so far, their payloads parsed.
    std::vector<nlohmann::json> events_named(std::string_view name) {
        std::vector<nlohmann::json> out;
        for (const auto& e : rig.events()) {
            if (e.name == name)
                out.push_back(nlohmann::json::parse(e.payload));
        }
        return out;
    }

    std::string record_password(const std::string& record_id) {
        auto guard = rig.ledger().ledger.lock();
        auto password = ledger_password_by_id(guard.conn(), *Uuid::parse(record_id));
        EXPECT_TRUE(password.ok() && password->has_value());
        return password.ok() && *password ? std::string((*password)->view()) : std::string();
    }

    // A started job's id from the command's answer.
    static std::string id_of(const RigReply& reply) {
        EXPECT_TRUE(reply.ok) << reply.text;
        const auto value = nlohmann::json::parse(reply.text, nullptr, false);
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    TempDir files;
    CommandRig rig;
};

// The automatic snapshots in the folder.
inline std::size_t snapshots_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        n += snapshot_name_matches(e.path().filename().string()) ? 1 : 0;
    return n;
}

} // namespace kesra::test
