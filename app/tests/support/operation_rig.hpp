// The operation commands in process over the command rig's real ledger: the settings written the
// way the program writes them, jobs started through their commands and followed to their one end
// event, the ledger read back with plain SQL, and the inputs the tests need: archives made by the
// compress job (stamped or not) and by 7zz, PDFs protected by the PDF job. Reveals go to the fake
// desktop services, and opening a folder is recorded, not done: no desktop runs here.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/extract.hpp"
#include "jobs/queue_file.hpp"
#include "kesra/compress_inputs.hpp"
#include "kesra/compress_job.hpp"
#include "kesra/pdf_protect.hpp"
#include "kesra/policy.hpp"
#include "kesra/settings.hpp"
#include "support/command_rig.hpp"
#include "support/fake_desktop_services.hpp"
#include "support/file_bytes.hpp"
#include "support/ledger_rows.hpp"
#include "support/pdf_samples.hpp"
#include "support/temp_dir.hpp"

namespace kesra::test {

namespace fs = std::filesystem;

// The end event of one job: its name ("job://done" or "job://error") and payload.
struct JobEndEvent {
    std::string name;
    nlohmann::json payload;
    std::string text; // the payload as sent
};

class OperationRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.error(), "");
        rig.state().services = services;
        fs::create_directories(in);
        fs::create_directories(out);
    }

    std::vector<fs::path> opened_folders() { return services->opened_folders(); }

    void change_settings(const std::function<void(Settings&)>& change) {
        Settings settings = settings_default();
        change(settings);
        LedgerContext& ledger = rig.ledger();
        const auto saved = settings_save(ledger.data_dir, ledger.ledger.settings_cache(), std::move(settings));
        ASSERT_TRUE(saved.ok()) << saved.error().message();
    }

    // The job id a start command answered; empty (and a failed test) otherwise.
    std::string start(std::string_view command, nlohmann::json args) {
        const RigReply reply = rig.call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
        if (!reply.ok)
            return {};
        const auto parsed = nlohmann::json::parse(reply.text, nullptr, false);
        return parsed.is_string() ? parsed.get<std::string>() : std::string();
    }

    // The events of the job so far, in order.
    std::vector<RigEvent> events_of(const std::string& id) {
        std::vector<RigEvent> found;
        for (const auto& e : rig.events()) {
            const auto payload = nlohmann::json::parse(e.payload, nullptr, false);
            if (payload.is_object() && payload.value("job_id", "") == id)
                found.push_back(e);
        }
        return found;
    }

    static std::optional<JobEndEvent> end_in(const std::vector<RigEvent>& events, const std::string& id) {
        for (const auto& e : events) {
            if (e.name != "job://done" && e.name != "job://error")
                continue;
            auto payload = nlohmann::json::parse(e.payload, nullptr, false);
            if (payload.is_object() && payload.value("job_id", "") == id)
                return JobEndEvent{e.name, std::move(payload), e.payload};
        }
        return std::nullopt;
    }

    // Waits for the job's end event.
    JobEndEvent end_of(const std::string& id) {
        std::optional<JobEndEvent> found;
        const bool came = rig.wait_until([&](const std::vector<RigEvent>& events) {
            found = end_in(events, id);
            return found.has_value();
        });
        EXPECT_TRUE(came) << "job " << id << " did not end";
        return found.value_or(JobEndEvent{});
    }

    // Waits until an event of that name came for the job.
    void wait_for(const std::string& id, std::string_view name) {
        const bool came = rig.wait_until([&](const std::vector<RigEvent>& events) {
            for (const auto& e : events)
                if (e.name == name && e.payload.find(id) != std::string::npos)
                    return true;
            return false;
        });
        EXPECT_TRUE(came) << "no " << name << " for " << id;
    }

    bool has_event(const std::string& id, std::string_view name) {
        for (const auto& e : events_of(id))
            if (e.name == name)
                return true;
        return false;
    }

    std::vector<Row> query(const std::string& sql, int columns, const std::optional<std::string>& param = {}) {
        auto guard = rig.ledger().ledger.lock();
        return query_rows(guard.conn(), sql, columns, param);
    }
    std::string value(const std::string& sql, const std::optional<std::string>& param = {}) {
        const auto rows = query(sql, 1, param);
        return rows.empty() ? std::string("none") : rows.front().front();
    }
    void insert(const RecordRow& row) {
        auto guard = rig.ledger().ledger.lock();
        const auto inserted = insert_row(guard.conn(), row);
        ASSERT_TRUE(inserted.ok()) << inserted.error().message();
    }

    fs::path write(const fs::path& relative, const std::string& content) { return tmp.write(relative, content); }

    // A ZIP of one small file, made and recorded by the compress job; its record id.
    std::string compress(const fs::path& archive, std::string_view password, bool stamp) {
        const fs::path input = write(fs::path("src") / (archive.stem().string() + ".txt"), "hello from the test\n");
        auto walked = source_walk_inputs(std::span<const fs::path>(&input, 1));
        EXPECT_TRUE(walked.ok());
        if (!walked.ok())
            return {};
        CompressOptions options;
        options.password = ManualPassword{SecretString(password)};
        options.output = OutputExact{archive};
        options.stamp = stamp;
        NullJobReporter quiet;
        const CancelFlag never{false};
        auto report = compress_run(rig.ledger(), std::move(options), *walked, quiet, never, MachinePolicy{});
        EXPECT_TRUE(report.ok()) << report.error().message();
        return report.ok() ? report->id.to_string() : std::string();
    }

    // An archive made by 7zz (format from the name's extension), with a password when given.
    fs::path seven_zip(const fs::path& archive, const std::string& password, const std::string& content = "peer\n") {
        const fs::path input = write(fs::path("peer") / (archive.stem().string() + ".txt"), content);
        std::string command = "7zz a -bd -y " + (password.empty() ? std::string() : quoted(fs::path("-p" + password)) + " ") +
                              quoted(archive) + " " + quoted(input) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return archive;
    }

    // A one-page PDF protected by the PDF job with `password` (and the owner password it makes); the
    // protected copy and its record id.
    std::pair<fs::path, std::string> protect(const std::string& name, std::string_view password,
                                             PdfRestrictions restrictions = {}) {
        const fs::path input = write(fs::path("plain") / name, sample_pdf());
        PdfProtectOptions o;
        o.password = ManualPassword{SecretString(password)};
        o.input = input;
        o.stamp = true;
        o.verify = true;
        o.restrictions = restrictions;
        o.output = PdfOutputFolder{in, ""};
        NullJobReporter quiet;
        const CancelFlag never{false};
        auto report = pdf_protect_job(rig.ledger(), std::move(o), quiet, never, MachinePolicy{});
        EXPECT_TRUE(report.ok()) << report.error().message();
        if (!report.ok())
            return {};
        return {report->output, report->id.to_string()};
    }

    // A job that holds the only slot (the default jobs mode runs one at a time): a flat extraction
    // that asks about a file already there, until release() answers.
    std::string hold() {
        change_settings([](Settings& s) {
            s.extract.on_conflict = OnConflict::overwrite;
            s.extract.overwrite_confirm = true;
        });
        const fs::path archive = seven_zip(in / "held.zip", "");
        write("out/held/held.txt", "already here\n");
        const std::string id = start("extract_start", {{"path", archive.string()}, {"destDir", (out / "held").string()},
                                                       {"flat", true}});
        wait_for(id, "job://conflict");
        return id;
    }
    void release(const std::string& id) {
        EXPECT_TRUE(rig.call("job_conflict", {{"jobId", id}, {"choice", "skip"}, {"all", true}}).ok);
        EXPECT_EQ(end_of(id).name, "job://done");
    }

    void exec(const std::string& sql) {
        auto guard = rig.ledger().ledger.lock();
        const auto done = guard.conn().exec(sql);
        ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
    }

    // The queue file's records, as the next start would read them.
    std::vector<app::Waiting> queue_file() { return app::queue_file_load(rig.ledger().data_dir).records; }

    static std::vector<std::string> names_in(const fs::path& folder) {
        return kesra::test::folder_names_if_any(folder);
    }

    CommandRig rig;
    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
    std::shared_ptr<FakeDesktopServices> services = std::make_shared<FakeDesktopServices>();
};

} // namespace kesra::test
