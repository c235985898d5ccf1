// The JSON shapes of job results and errors, byte for byte: keys in their fixed order, absent
// values null, invalid UTF-8 as U+FFFD.
#include <gtest/gtest.h>

#include <memory>

#include "jobs/payloads.hpp"

namespace kesra::app {
namespace {

const Uuid kId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// on_complete differs from the default of AfterJob, which is true, so the output shows that the
// caller's value is passed on.
constexpr AfterJob kAfter{.on_complete = false, .auto_copy = true};

// Each error fills only the keys that apply to it, and the others are still written as null. A PDF
// refusal, for instance, sets "pdf_reason" and leaves "reason" null.
TEST(JobErrorPayload, CarriesTheDetailsOfItsCodeAndNullForTheRest) {
    struct Case {
        CoreError error;
        std::string tail; // after "job_id" and "kind"
    };
    // The ISO case needs the j delimiter, because its message contains a closing bracket followed
    // by a quote, which would end a plain raw string. The damaged archive case uses ordinary
    // literals, since raw strings do not process \x escapes: its single byte E9 is not valid UTF-8
    // and comes out as the three bytes EF BF BD.
    const std::vector<Case> cases = {
        {CoreError::wrong_password(),
         R"("code":"WRONG_PASSWORD","message":"wrong password","format":null,"reason":null,"entry":null,"identified":null,"pdf_reason":null)"},
        {CoreError::unsupported_format(ArchiveFormat::iso),
         R"j("code":"UNSUPPORTED_FORMAT","message":"unsupported format: ISO (disk image)","format":{"id":"iso","name":"ISO","kind":"disk_image","builtin":"no","tools":[{"id":"seven_zip","name":"7-Zip","url":"https://www.7-zip.org/download.html","min_version":[25,0],"companions":["7z.so"],"exe":"7zz","names":["7zz","7z"],"available":true}]},"reason":null,"entry":null,"identified":null,"pdf_reason":null)j"},
        {CoreError::unsafe_archive({IssueReason::ratio, std::nullopt, "bomb", nullptr}),
         R"("code":"UNSAFE_ARCHIVE","message":"unsafe archive: bomb","format":null,"reason":"ratio","entry":null,"identified":null,"pdf_reason":null)"},
        {CoreError::corrupt_archive({IssueReason::damaged, std::string("caf\xe9.txt"), "bad", nullptr}),
         "\"code\":\"CORRUPT_ARCHIVE\",\"message\":\"the archive is damaged: "
         "bad\",\"format\":null,\"reason\":\"damaged\","
         "\"entry\":\"caf\xef\xbf\xbd.txt\",\"identified\":null,\"pdf_reason\":null"},
        {CoreError::pdf_refused({PdfIssueReason::xfa_needs_confirmation, "xfa"}),
         R"("code":"PDF_REFUSED","message":"PDF not handled: xfa","format":null,"reason":null,"entry":null,"identified":null,"pdf_reason":"xfa_needs_confirmation")"},
        {CoreError::cancelled(),
         R"("code":"CANCELLED","message":"cancelled","format":null,"reason":null,"entry":null,"identified":null,"pdf_reason":null)"},
        {CoreError::internal("job panicked: boom"),
         R"("code":"INTERNAL","message":"internal error: job panicked: boom","format":null,"reason":null,"entry":null,"identified":null,"pdf_reason":null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.debug_string());
        // Compares text and not parsed JSON, so a changed key order fails too. The tail sits
        // between the fixed head with id and kind and the closing "after" object.
        EXPECT_EQ(json_text(job_error_payload(kId, "extract", c.error, kAfter)),
                  R"({"job_id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"extract",)" + c.tail +
                      R"(,"after":{"on_complete":false,"auto_copy":true}})");
    }
}

TEST(JobErrorPayload, AToolThatChangedNamesItsFormatRowAndAnUnknownFormatTheLastRow) {
    // A different kind of error from an unsupported format, yet it also knows its format and must
    // fill the "format" key.
    const auto changed =
        job_error_payload(kId, "extract", CoreError::external_tool_changed("7-Zip", ArchiveFormat::lzh), kAfter);
    EXPECT_EQ(changed["format"]["id"], "lzh");
    // Even an unknown format gives a full object with an empty tool list, not null, so a reader of
    // "format" needs no special case for it.
    const auto unknown =
        job_error_payload(kId, "extract", CoreError::unsupported_format(ArchiveFormat::unknown), kAfter);
    EXPECT_EQ(json_text(unknown["format"]),
              R"({"id":"unknown","name":"unknown","kind":"not_archive","builtin":"no","tools":[]})");
}

TEST(JobDonePayload, WrapsTheOutcomeAndReplacesInvalidUtf8) {
    OrderedJson outcome = OrderedJson::object();
    // Two invalid bytes in a row become two replacement characters, not one for the pair.
    outcome["output"] = std::string("/tmp/\xff\xfe.zip");
    outcome["entries"] = 3;
    // The outcome is moved in and nested as it is, with its keys in the order they were added. A
    // default AfterJob gives true for both of its flags.
    EXPECT_EQ(
        json_text(job_done_payload(kId, "compress", std::move(outcome), AfterJob{})),
        "{\"job_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"kind\":\"compress\",\"outcome\":{\"output\":\"/tmp/"
        "\xef\xbf\xbd\xef\xbf\xbd.zip\",\"entries\":3},\"after\":{\"on_complete\":true,\"auto_copy\":true}}");
}

TEST(Identification, AllSixteenKeysInOrderWithTheGuideAndItsCaution) {
    // The pairs are written English first here but come out with "ja" before "en". The second app
    // has no address, which must show as a null "url" and not as a missing key.
    static constexpr App kApps[] = {{{"7-Zip", "7-Zip"}, "https://www.7-zip.org/"},
                                    {{"Explorer", "エクスプローラー"}, std::nullopt}};
    // Static because the Identification keeps only a pointer to its guide, so the guide has to
    // outlive it and its copies.
    static const Guide kWithCaution{{"A ZIP archive.", "ZIP 書庫です。"}, kApps, Bilingual{"Careful.", "注意。"}};
    static const Guide kWithout{{"Text.", "テキスト。"}, {}, std::nullopt};
    Identification id;
    id.id = "zip";
    id.name = "ZIP archive";
    id.kind = FileKind::archive;
    id.mime = "application/zip";
    id.extension = "zip";
    id.confidence = Confidence::certain;
    id.warnings = {IdentWarning::macros};
    id.archive = &format_info(ArchiveFormat::zip);
    id.zip_container = true;
    // Set to false, which differs from not being set: this prints false, while the reset further
    // down prints null.
    id.encrypted = false;
    id.guide = &kWithCaution;
    // The fields not set above (short_name, file_extension, text_encoding, evidence and reference)
    // must appear as null in their places.
    EXPECT_EQ(
        json_text(identification_to_json(id)),
        R"({"id":"zip","name":"ZIP archive","short_name":null,"kind":"archive","mime":"application/zip","extension":"zip",)"
        R"("confidence":"certain","file_extension":null,"warnings":["macros"],)"
        R"("archive":{"id":"zip","name":"ZIP","kind":"archive","builtin":"yes","tools":[]},"zip_container":true,)"
        R"("encrypted":false,"guide":{"about":{"ja":"ZIP 書庫です。","en":"A ZIP archive."},"windows":[)"
        R"({"name":{"ja":"7-Zip","en":"7-Zip"},"url":"https://www.7-zip.org/"},{"name":{"ja":"エクスプローラー","en":"Explorer"},"url":null}],)"
        R"("caution":{"ja":"注意。","en":"Careful."}},"text_encoding":null,"evidence":null,"reference":null})");
    // The second half swaps what is set and what is absent, so the optional keys are seen both
    // ways. Absence has two forms: empty lists such as "warnings" and "windows" print [], while a
    // missing single value such as "caution" prints null.
    id.warnings.clear();
    id.guide = &kWithout;
    id.archive = nullptr;
    id.encrypted.reset();
    id.short_name = "ZIP";
    id.file_extension = "zip";
    id.text_encoding = "utf-8";
    id.evidence = "signature";
    id.reference = "pronom:x-fmt/263";
    const auto out = identification_to_json(id);
    EXPECT_EQ(json_text(out["warnings"]), "[]");
    EXPECT_EQ(json_text(out["guide"]), R"({"about":{"ja":"テキスト。","en":"Text."},"windows":[],"caution":null})");
    EXPECT_EQ(out["archive"], nullptr);
    EXPECT_EQ(out["encrypted"], nullptr);
    EXPECT_EQ(out["short_name"], "ZIP");
    EXPECT_EQ(out["reference"], "pronom:x-fmt/263");

    // An archive error carries a copy of the identification it holds.
    ArchiveIssue issue{IssueReason::unrecognized, std::nullopt, "no archive", std::make_shared<Identification>(id)};
    const auto error = job_error_payload(kId, "extract", CoreError::unsupported_archive(issue), AfterJob{});
    // The error must describe the file just as the direct conversion does, so both are compared as
    // whole objects.
    EXPECT_EQ(error["identified"], out);
}

TEST(ToolDescription, TheCatalogueRowsAsTheyAre) {
    // A tool without a minimum version gives null, whereas 7-Zip in the ISO case above gives its
    // version as an array of numbers.
    EXPECT_EQ(json_text(tool_info_to_json(tool_info(ToolId::inno_unp))),
              R"({"id":"inno_unp","name":"innounp","url":"https://innounp.sourceforge.net/","min_version":null,)"
              R"("companions":[],"exe":"innounp.exe","names":["innounp.exe"],"available":false})");
    // A format row lists its tools as objects with the same "id" key, so the two descriptions can
    // be matched.
    EXPECT_EQ(json_text(format_row_to_json(format_info(ArchiveFormat::inno_setup))["tools"][0]["id"]), R"("inno_unp")");
    // A restriction that is not in force is written as false and never left out.
    EXPECT_EQ(json_text(restrictions_to_json({.no_print = true, .no_copy = false, .no_modify = true})),
              R"({"no_print":true,"no_copy":false,"no_modify":true})");
}

} // namespace
} // namespace kesra::app
