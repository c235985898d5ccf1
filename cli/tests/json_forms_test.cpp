// Golden JSON forms of the values kesra-zip-cli prints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/json_forms.hpp"

namespace kesra::cli {
namespace {

// The text must stay a well-formed UUID: the result is dereferenced during static initialisation,
// before a test could report a failure.
const Uuid kId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");

// Kind, format, restrictions and the purge and recovery times are left at their defaults.
// RecordObject pins these as "created", "zip", all false, and null, so a changed default shows up
// there.
LedgerRecord sample_record() {
    LedgerRecord r;
    r.id = kId;
    r.status = RecordStatus::ok;
    r.label = "report.zip";
    r.source_path = "/home/u/report";
    r.output_path = "/home/u/report.zip";
    r.zip_size = 1234;
    r.entry_count = 3;
    // The quotes make the golden text show escaping inside a record value.
    r.note = "for \"Ann\"";
    r.created_at = "2026-01-02T03:04:05.123456Z";
    r.sha256 = std::string(64, 'a');
    r.verified = true;
    r.encrypted = true;
    return r;
}

// The whole text is compared, so a key that is added, renamed or dropped fails here. Keys are in
// byte order inside the nested restrictions too.
TEST(JsonForms, RecordObject) {
    EXPECT_EQ(
        json_dump(record_object(sample_record())),
        R"({"created_at":"2026-01-02T03:04:05.123456Z","encrypted":true,"entry_count":3,"format":"zip",)"
        R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"created","label":"report.zip",)"
        R"("note":"for \"Ann\"","output_path":"/home/u/report.zip","purged_at":null,"recovered_at":null,)"
        R"("restrictions":{"no_copy":false,"no_modify":false,"no_print":false},)"
        R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
        R"("source_path":"/home/u/report","status":"ok","verified":true,"zip_size":1234})");
}

// The counterpart of RecordObject: values set there are emptied, and those left at their defaults
// are set. Optionals without a value keep their key and print null.
TEST(JsonForms, RecordObjectGolden) {
    LedgerRecord r = sample_record();
    r.status = RecordStatus::interrupted;
    r.zip_size.reset();
    r.entry_count.reset();
    r.sha256.reset();
    // An empty note is a value, so it prints as "" while the reset fields around it print null.
    r.note = "";
    r.verified = false;
    r.kind = RecordKind::extracted;
    r.format = RecordFormat::pdf;
    // The values are positional. The one false is the middle member, and the JSON shows it as
    // no_copy, which the output puts first. So the declared order is not the printed order, and
    // swapping members would change the result without a compile error.
    r.restrictions = {true, false, true};
    r.purged_at = "2026-01-03T00:00:00.000000Z";
    r.recovered_at = "2026-01-04T00:00:00.000000Z";
    EXPECT_EQ(
        json_dump(record_object(r)),
        R"({"created_at":"2026-01-02T03:04:05.123456Z","encrypted":true,"entry_count":null,"format":"pdf",)"
        R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e","kind":"extracted","label":"report.zip","note":"",)"
        R"("output_path":"/home/u/report.zip","purged_at":"2026-01-03T00:00:00.000000Z",)"
        R"("recovered_at":"2026-01-04T00:00:00.000000Z",)"
        R"("restrictions":{"no_copy":false,"no_modify":true,"no_print":true},"sha256":null,)"
        R"("source_path":"/home/u/report","status":"interrupted","verified":false,"zip_size":null})");
}

TEST(JsonForms, RecordListsKeepTheirOrder) {
    // No records give an empty array, not null.
    EXPECT_EQ(json_dump(record_json({})), "[]");
    // Both records carry the same id, so the test also shows that entries are neither merged nor
    // sorted by it.
    LedgerRecord a = sample_record(), b = sample_record();
    a.label = "first";
    b.label = "second";
    const std::vector<LedgerRecord> list{a, b};
    const Json j = record_json(list);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["label"], "first");
    EXPECT_EQ(j[1]["label"], "second");
}

// The times and paths left unset print null. The result is dereferenced because status_json can
// fail, as the next test shows.
TEST(JsonForms, StatusSummary) {
    KesraStatus s;
    s.data_dir = "/data/KesraZip";
    s.records = 7;
    s.recovery_key_created_at = "2026-01-02T03:04:05.000000Z";
    s.auto_backup_dir = "/backups";
    EXPECT_EQ(
        json_dump(*status_json(s)),
        R"({"auto_backup_dir":"/backups","data_dir":"/data/KesraZip","last_auto_backup_at":null,)"
        R"("last_auto_backup_error":null,"records":7,"recovery_key_created_at":"2026-01-02T03:04:05.000000Z",)"
        R"("unreadable_settings":null})");
}

// The byte 0xFF occurs nowhere in valid UTF-8. An ordinary string with such a byte is written with
// a replacement character, but for a path that would name a different file, so the call fails with
// an Io error.
TEST(JsonForms, PathsThatAreNotUtf8CannotBeWritten) {
    KesraStatus s;
    const auto bad = std::filesystem::path("/data/caf\xff");
    // The parameter is generic because the calls return results of different types. A failed
    // ASSERT leaves only the lambda, so error() is not read from a successful result and the later
    // cases still run.
    const auto expect_refused = [](const auto& result) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code(), ErrorCode::Io);
        EXPECT_NE(result.error().message().find("path contains invalid UTF-8 characters"), std::string::npos);
    };
    s.data_dir = bad;
    expect_refused(status_json(s));
    // Each case puts the bad path in one field and makes the others valid or empty, so the refusal
    // can only come from the field being tested.
    s.data_dir = "/data";
    s.auto_backup_dir = bad;
    expect_refused(status_json(s));
    s.auto_backup_dir.reset();
    s.unreadable_settings = bad;
    expect_refused(status_json(s));

    PurgeReport p;
    // The bad path stands behind a good one: a single bad element anywhere in the list refuses the
    // whole report, and the good paths are not returned on their own.
    p.trashed = {"/ok", bad};
    expect_refused(purge_result_json(p));
    p.trashed.clear();
    p.kept = {bad};
    expect_refused(purge_result_json(p));
    p.kept.clear();
    p.snapshot = bad;
    expect_refused(purge_result_json(p));
    // The single-path helper fails with the same code and message as the reports.
    expect_refused(json_path(bad));
}

TEST(JsonForms, PurgeReport) {
    PurgeReport p;
    // Lists without entries print as [], whereas the unset reason and snapshot print null. A
    // reader can loop over trashed and kept without a null check.
    EXPECT_EQ(json_dump(*purge_result_json(p)),
              R"({"done":false,"kept":[],"reason":null,"snapshot":null,"trashed":[]})");
    p.done = false;
    p.trashed = {"/a", "/b"};
    p.kept = {"/c"};
    // The first value becomes "code" and the second "message" in the nested object.
    p.reason = PurgeReason{"CHANGED_SINCE_COMPRESSED", "c changed"};
    p.snapshot = "/data/purge-snapshots/kesra-1.db";
    EXPECT_EQ(
        json_dump(*purge_result_json(p)),
        R"({"done":false,"kept":["/c"],"reason":{"code":"CHANGED_SINCE_COMPRESSED","message":"c changed"},)"
        R"("snapshot":"/data/purge-snapshots/kesra-1.db","trashed":["/a","/b"]})");
}

// Three registry rows are pinned word for word, so an edit to a tool's names, version or address
// has to be made here too. "builtin" is a word and not a boolean. ZIP, which is built in, has an
// empty tool list rather than null.
TEST(JsonForms, FormatRowWithItsTools) {
    // The minimum version is an array of numbers, [25,0], so readers can compare it part by part.
    // In both tool rows of this test "exe" equals the first entry of "names".
    EXPECT_EQ(json_dump(format_info_json(format_info(ArchiveFormat::iso))),
              R"({"builtin":"no","id":"iso","kind":"disk_image","name":"ISO","tools":[{"available":true,)"
              R"("companions":["7z.so"],"exe":"7zz","id":"seven_zip","min_version":[25,0],"name":"7-Zip",)"
              R"("names":["7zz","7z"],"url":"https://www.7-zip.org/download.html"}]})");
    EXPECT_EQ(json_dump(format_info_json(format_info(ArchiveFormat::zip))),
              R"({"builtin":"yes","id":"zip","kind":"archive","name":"ZIP","tools":[]})");
    // A registry row without a minimum version or companions.
    EXPECT_EQ(json_dump(format_info_json(format_info(ArchiveFormat::inno_setup))),
              R"({"builtin":"no","id":"inno_setup","kind":"installer","name":"Inno Setup","tools":[)"
              R"({"available":false,"companions":[],"exe":"innounp.exe","id":"inno_unp","min_version":null,)"
              R"("name":"innounp","names":["innounp.exe"],"url":"https://innounp.sourceforge.net/"}]})");
}

TEST(JsonForms, EveryRegistryRowHasEveryKey) {
    for (const ToolInfo& tool : tool_registry()) {
        const Json j = tool_info_json(tool);
        SCOPED_TRACE(std::string(tool.name));
        // The eight keys are available, companions, exe, id, min_version, name, names and url. A
        // new key needs a new count here as well as changes to the golden rows.
        EXPECT_EQ(j.size(), 8u);
        EXPECT_EQ(j["id"], tool_id_name(tool.id));
        EXPECT_EQ(j["names"].size(), tool.names.size());
        EXPECT_EQ(j["companions"].size(), tool.companions.size());
    }
    // The parts stay numbers: as text, "7.13" would sort before "7.9".
    EXPECT_EQ(tool_info_json(tool_info(ToolId::un_rar))["min_version"], Json::array({7, 13}));
}

// One entry has an address and one has none, so the guide's JSON shows "url" both as a string and
// as null.
constexpr App kApps[] = {
    {{.en = "Viewer", .ja = "アプリ"}, "https://example.org/viewer"},
    {{.en = "Notepad", .ja = "メモ帳"}, std::nullopt},
};
// The last value is the caution, unset here. The test that needs one sets it on a copy.
constexpr Guide kGuide{{.en = "About it", .ja = "説明"}, kApps, std::nullopt};

// Only the five assigned members have values, and all sixteen keys are still printed. "extension"
// is a plain string and comes out as "", while "file_extension" is optional and comes out as null.
// A null "encrypted" means that nothing is known, which differs from false.
TEST(JsonForms, IdentificationWithEveryOptionalAbsent) {
    Identification id;
    id.id = "arbitrary_binary_data";
    id.name = "Binary data";
    id.kind = FileKind::unknown;
    id.mime = "application/octet-stream";
    id.confidence = Confidence::unknown;
    EXPECT_EQ(json_dump(identification_json(id)),
              R"({"archive":null,"confidence":"unknown","encrypted":null,"evidence":null,"extension":"",)"
              R"("file_extension":null,"guide":null,"id":"arbitrary_binary_data","kind":"unknown",)"
              R"("mime":"application/octet-stream","name":"Binary data","reference":null,"short_name":null,)"
              R"("text_encoding":null,"warnings":[],"zip_container":false})");
}

// The values are picked to fill every member, not to describe one real file: a disk image is also
// marked as a ZIP container here.
TEST(JsonForms, IdentificationWithGuideAndArchive) {
    Identification id;
    id.id = "iso9660";
    id.name = "ISO 9660";
    id.short_name = "ISO";
    id.kind = FileKind::disk_image;
    id.mime = "application/x-iso9660-image";
    id.extension = "iso";
    id.confidence = Confidence::certain;
    id.file_extension = "img";
    // The list is printed in the order given, without sorting.
    id.warnings = {IdentWarning::extension_mismatch, IdentWarning::double_extension, IdentWarning::executable,
                   IdentWarning::macros};
    // Only the address of the registry row is stored, and the guide below is held the same way.
    // Both must outlive the identification; kGuide does because it is a namespace constant.
    id.archive = &format_info(ArchiveFormat::iso);
    id.zip_container = true;
    // Set to false on purpose: it must print as false and not fall back to the null of an unset
    // value.
    id.encrypted = false;
    id.guide = &kGuide;
    id.text_encoding = "utf-8";
    id.evidence = "magic at 32769";
    id.reference = "pronom:fmt/468";
    const Json j = identification_json(id);
    EXPECT_EQ(
        json_dump(j["guide"]),
        R"({"about":{"en":"About it","ja":"説明"},"caution":null,"windows":[{"name":{"en":"Viewer","ja":"アプリ"},)"
        R"("url":"https://example.org/viewer"},{"name":{"en":"Notepad","ja":"メモ帳"},"url":null}]})");
    EXPECT_EQ(json_dump(j["warnings"]), R"(["extension_mismatch","double_extension","executable","macros"])");
    // The archive is nested in the same form that format_info_json gives by itself, so a reader
    // needs one parser for both.
    EXPECT_EQ(j["archive"], format_info_json(format_info(ArchiveFormat::iso)));
    EXPECT_EQ(j["encrypted"], false);
    EXPECT_EQ(j["kind"], "disk_image");
    EXPECT_EQ(j["confidence"], "certain");
    EXPECT_EQ(j["short_name"], "ISO");
    EXPECT_EQ(j["file_extension"], "img");
    EXPECT_EQ(j["text_encoding"], "utf-8");
    EXPECT_EQ(j["evidence"], "magic at 32769");
    EXPECT_EQ(j["reference"], "pronom:fmt/468");
    EXPECT_EQ(j["zip_container"], true);
    // The same sixteen keys as with every optional absent: values change, keys do not come and go.
    EXPECT_EQ(j.size(), 16u);

    // kGuide is constant, so the caution is set on a copy; its two languages then appear as an
    // object where the guide above had null.
    Guide careful = kGuide;
    careful.caution = Bilingual{.en = "Careful", .ja = "注意"};
    EXPECT_EQ(json_dump(guide_json(careful)["caution"]), R"({"en":"Careful","ja":"注意"})");
}

TEST(JsonForms, EnumerationNames) {
    EXPECT_EQ(json_lock_method(LockMethod::none), "none");
    EXPECT_EQ(json_lock_method(LockMethod::os), "os");
    EXPECT_EQ(json_lock_method(LockMethod::passcode), "passcode");
    // An unrecognised method prints the same word as no method, so a reader of this name alone
    // cannot tell the two apart.
    EXPECT_EQ(json_lock_method(LockMethod::unrecognised), "none");
    EXPECT_EQ(json_install_mode(true), "portable");
    EXPECT_EQ(json_install_mode(false), "installed");
    EXPECT_EQ(json_external_tool(ToolId::un_rar), "un_rar");
    EXPECT_EQ(json_archive_format(ArchiveFormat::seven_zip_sfx), "seven_zip_sfx");
    // The names must stand in the order in which FileKind declares its values, because the loop
    // turns the index into the enumerator: index 3 must be document and index 13 disk_image. A new
    // kind needs its name at the matching place.
    const char* kinds[] = {"image",        "video",      "audio",      "document",   "spreadsheet",
                           "presentation", "ebook",      "executable", "script",     "package",
                           "archive",      "compressed", "installer",  "disk_image", "font",
                           "database",     "model",      "text",       "other",      "unknown"};
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_EQ(json_file_category(static_cast<FileKind>(i)), kinds[i]);
    EXPECT_EQ(json_confidence(Confidence::likely), "likely");
}

TEST(JsonForms, StrengthEstimate) {
    // The order is bits, one GPU, a hundred GPUs, weak; each inner group is log10 of the seconds,
    // unit, amount. The numbers do not agree with each other: 3.0 means 1000 seconds, far less
    // than 12 days. They still print as given, so the form copies the members and calculates
    // nothing.
    const CrackTime s{52.5, {3.0, CrackUnit::days, 12}, {-1.25, CrackUnit::instant, 0}, false};
    EXPECT_EQ(json_dump(strength_json(s)),
              R"({"bits":52.5,"gpu1":{"amount":12,"log10_seconds":3.0,"unit":"days"},)"
              R"("gpu100":{"amount":0,"log10_seconds":-1.25,"unit":"instant"},"weak":false})");
    // JSON has no NaN or infinity, so both print null while the unit and amount beside them stay.
    // The finite 1e21 is written with an exponent.
    const CrackTime odd{std::nan(""),
                        {std::numeric_limits<double>::infinity(), CrackUnit::impossible, 1},
                        {1e21, CrackUnit::many_years, 3},
                        true};
    EXPECT_EQ(json_dump(strength_json(odd)),
              R"({"bits":null,"gpu1":{"amount":1,"log10_seconds":null,"unit":"impossible"},)"
              R"("gpu100":{"amount":3,"log10_seconds":1e21,"unit":"many_years"},"weak":true})");
}

TEST(JsonForms, StrengthOfRealEstimates) {
    // Whatever the estimator gives, the form carries it member for member.
    for (const CrackTime& t : {password_strength(""), password_strength("correct horse battery staple"),
                               strength_crack_time(128.0)}) {
        // Each value is compared with the estimate itself, so tuning the estimator does not break
        // this loop. The doubles can be compared exactly because the JSON value holds the number,
        // not its rounded text.
        const Json j = strength_json(t);
        EXPECT_EQ(j["bits"], t.bits);
        EXPECT_EQ(j["weak"], t.weak);
        EXPECT_EQ(j["gpu1"], crack_time_json(t.gpu1));
        EXPECT_EQ(j["gpu100"]["unit"], crack_unit_name(t.gpu100.unit));
        EXPECT_EQ(j["gpu100"]["amount"], t.gpu100.amount);
    }
    // The one fixed result: an empty password has zero bits and counts as weak.
    EXPECT_EQ(strength_json(password_strength(""))["bits"], 0.0);
    EXPECT_EQ(strength_json(password_strength(""))["weak"], true);
}

// With no policy set, the switches print false and the four settings that carry a value print
// null. Every key is present, so a reader need not tell a missing key from an unset one.
TEST(JsonForms, PolicyWithNothingSet) {
    EXPECT_EQ(json_dump(policy_json(MachinePolicy{})),
              R"({"always_verify":false,"backup_folder":null,"disable_external_tools":false,)"
              R"("disable_ledger_unlock":false,"disable_purge":false,"disable_update_check":false,)"
              R"("disallow_no_password":false,"hide_from_capture":false,"hide_support_links":false,)"
              R"("ledger_lock_max_grace_secs":null,"min_password_length":null,"password_mode":null,)"
              R"("require_ledger_lock":false})");
}

TEST(JsonForms, PolicyWithEveryValue) {
    MachinePolicy p;
    p.password_mode = PasswordMode::manual;
    p.min_password_length = 12;
    p.backup_folder = "/srv/backups";
    p.ledger_lock_max_grace_secs = 600;
    // These two lists are filled, yet the expected text has no key for them: the form leaves them
    // out.
    p.locked = {"password_mode"};
    p.ignored = {"MinPasswordLength"};
    // The chain runs from right to left and sets all nine switches to true. Together with the four
    // values above they make the thirteen keys of the text, so a new switch must be added to the
    // chain and to both policy tests.
    p.disallow_no_password = p.always_verify = p.disable_purge = p.disable_external_tools =
        p.disable_ledger_unlock = p.hide_support_links = p.hide_from_capture = p.disable_update_check =
            p.require_ledger_lock = true;
    EXPECT_EQ(json_dump(policy_json(p)),
              R"({"always_verify":true,"backup_folder":"/srv/backups","disable_external_tools":true,)"
              R"("disable_ledger_unlock":true,"disable_purge":true,"disable_update_check":true,)"
              R"("disallow_no_password":true,"hide_from_capture":true,"hide_support_links":true,)"
              R"("ledger_lock_max_grace_secs":600,"min_password_length":12,"password_mode":"manual",)"
              R"("require_ledger_lock":true})");
}

TEST(JsonForms, PolicyFieldsThatMayBeUnset) {
    // Each helper writes its own key into the object it is given, so one object collects all three
    // fields.
    Json j = Json::object();
    json_field_password_mode(j, PasswordMode::random);
    json_field_min_password_length(j, std::uint64_t{8});
    json_field_grace_secs(j, std::int64_t{-5}); // the one signed value keeps its sign
    EXPECT_EQ(json_dump(j),
              R"({"ledger_lock_max_grace_secs":-5,"min_password_length":8,"password_mode":"random"})");
    // The same object is used again on purpose: an unset value replaces the earlier one with null.
    // It neither removes the key nor leaves the old value standing.
    json_field_password_mode(j, std::nullopt);
    json_field_min_password_length(j, std::nullopt);
    json_field_grace_secs(j, std::nullopt);
    EXPECT_EQ(json_dump(j),
              R"({"ledger_lock_max_grace_secs":null,"min_password_length":null,"password_mode":null})");
}

} // namespace
} // namespace kesra::cli
