// The wire's declared answers and events: every event the sources send is declared (and every
// declared one is sent), the shape check refuses what the page's types would not hold, and the
// generated file types answers and events by them.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "commands/events.hpp"
#include "commands/frontend_api.hpp"
#include "commands/wire_types.hpp"

namespace kesra::app::wire {
namespace {

namespace fs = std::filesystem;

// The event names written as string literals in the back end's code, comments left out.
std::set<std::string> event_names_in_sources() {
    const std::regex literal(R"re("([a-z]+://[a-z_-]+)")re");
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KESRA_APP_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp"))
            continue;
        // The declarations themselves.
        if (entry.path().filename() == "events.hpp")
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (const auto comment = line.find("//"); comment != std::string::npos &&
                                                      line.find('"') > comment)
                continue;
            // Group 1 is the name without its quotes. One line may hold several names, and the set
            // folds repeated ones together.
            for (std::sregex_iterator it(line.begin(), line.end(), literal), end; it != end; ++it)
                found.insert((*it)[1].str());
        }
    }
    return found;
}

TEST(WireTypes, EveryEventTheSourcesSendIsDeclaredAndEveryDeclaredOneIsSent) {
    const auto sent = event_names_in_sources();
    // A scan that found nothing, from a wrong source folder for instance, stops here with one
    // clear message instead of reporting each declared event as unsent.
    ASSERT_TRUE(sent.contains("job://done")) << "the scan found the emit sites";
    std::set<std::string> declared;
    for (const Named& n : event_table())
        declared.insert(std::string(n.name));
    // A name counts as sent when its quoted literal stands in the scanned sources, wherever that
    // is. A new event therefore needs both its declaration and its literal, and a removed one must
    // lose both.
    for (const auto& name : sent)
        EXPECT_TRUE(declared.contains(name)) << name << " is sent but not declared in commands/events.hpp";
    for (const auto& name : declared)
        EXPECT_TRUE(sent.contains(name)) << name << " is declared but nothing sends it";
}

TEST(WireTypes, TheShapeCheckHoldsTheValuesThePageTypesHoldAndNoOthers) {
    using nlohmann::json;
    // `holds` is the expected verdict, and `what` names the case when it fails.
    struct Case {
        const char* what;
        Type type;
        json value;
        bool holds;
    };
    // Most refusals have an accepted neighbour that differs in one respect, which shows what the
    // check reacted to. Nullable and optional are separate things: a nullable member is present
    // with the value null, as `matched` is, while an optional one may be missing altogether. In
    // the union, the tag "accepted" does not excuse members that belong to the "wrong" record.
    // Arrays are spelled json::array because the library turns a braced list of string-led pairs
    // into an object.
    const Case cases[] = {
        {"a whole number", whole, 3, true},
        {"a negative number as a whole", whole, -1, false},
        {"a string as a number", whole, "3", false},
        {"null where a value is declared", text, nullptr, false},
        {"null where nullable", nullable(text), nullptr, true},
        {"a word of the list", words<"zip", "pdf">, "pdf", true},
        {"a word outside the list", words<"zip", "pdf">, "rar", false},
        {"a record", record(kReplayOutcome), json{{"started", 1}, {"failed", json::array()}}, true},
        {"a record without a member", record(kReplayOutcome), json{{"started", 1}}, false},
        {"a record with a member it does not declare", record(kReplayOutcome),
         json{{"started", 1}, {"failed", json::array()}, {"extra", 1}}, false},
        {"a number where the record is declared", record(kReplayOutcome), 1, false},
        {"a list of records, one wrong", list(kReplayFailure),
         json::array({json{{"kind", "extract"}, {"path", "/a"}, {"code", "X"}, {"message", "m"}}, json{{"kind", 1}}}),
         false},
        {"an optional member absent", record(kExtractReport),
         json{{"dest", "/d"}, {"entries", 1}, {"bytes", 2}, {"matched", nullptr}, {"record_id", nullptr},
              {"format", "zip"}, {"ledger_source", nullptr}, {"encrypted", false}, {"integrity", "verified"},
              {"tool", nullptr}, {"renamed", json::array()}},
         true},
        {"a union's second record", variants<kPasscodeAccepted, kPasscodeWrong>,
         json{{"result", "wrong"}, {"tries_left", 2}, {"wait_until", 0}}, true},
        {"a union's tag with the other's members", variants<kPasscodeAccepted, kPasscodeWrong>,
         json{{"result", "accepted"}, {"tries_left", 2}, {"wait_until", 0}}, false},
        {"null declared", null, nullptr, true},
        {"a value where null is declared", null, true, false},
    };
    // mismatch answers an optional that is empty when the value fits, hence the negation.
    for (const Case& c : cases)
        EXPECT_EQ(!mismatch(c.type, c.value).has_value(), c.holds) << c.what;
}

TEST(WireTypes, TheGeneratedFileTypesAnswersAndEventsByTheirDeclarations) {
    const std::string text = frontend_api_text();
    // The fragments are matched exactly, with indentation, semicolon and line end, so the order of
    // a union's alternatives and of a record's members is fixed too. Changing a declaration listed
    // here means changing its fragment.
    for (const char* line : {
             "  \"queue_rerun\": ReplayOutcome;\n",
             "  \"app_status\": AppStatus;\n",
             "  \"window_ready\": null;\n",
             "  \"banner_get\": BannerRecoveryKeyMissing | BannerAutoBackupFailed | null;\n",
             "  \"jobs_snapshot\": JobView[];\n",
             "  \"job://done\": CompressDone | CompressEachDone | ExtractDone | PdfProtectDone | PdfProtectEachDone | "
             "PdfUnprotectDone;\n",
             "  \"clipboard://cleared\": null;\n",
             "export interface ReplayOutcome {\n  started: number;\n  failed: ReplayFailure[];\n}\n",
             "export type EventName = keyof EventPayloads;\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The first and the last occurrence are at the same position, so a record that several answers
    // or events use is not written out twice, which the page's types would then declare
    // repeatedly.
    EXPECT_EQ(text.find("export interface JobView {"), text.rfind("export interface JobView {")) << "once";
    // No name of the update scheme may reach the generated text.
    EXPECT_EQ(text.find("update://"), std::string::npos);
}

} // namespace
} // namespace kesra::app::wire
