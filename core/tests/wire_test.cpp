// The JSON forms of the core's values, each as its exact text: keys in their fixed order, absent
// optionals null or left out as each form says, and paths that are not UTF-8 either replaced or
// refused.
#include "kesra/wire.hpp"
#include "support/report_samples.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace kesra;

namespace {

using Json = nlohmann::ordered_json;

// One row of a table: the name labels a failure, the form is built before the check runs, and the
// text must match byte for byte, spacing and key order included.
struct Case {
    std::string name;
    Json form;
    std::string text;
};

// Compares the rows in turn. EXPECT_EQ rather than an ASSERT lets the later rows run after a
// mismatch, and SCOPED_TRACE adds the row's name to the failure, since they share one line of code
// here.
void expect_texts(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_text(c.form), c.text);
    }
}

// The result is dereferenced without a check, during static initialisation, so this literal has to
// stay a well-formed id. The expected texts below spell the same id out, so change them together.
const Uuid kId = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kOther = *Uuid::parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8");
// The parentheses matter: they ask for 64 copies of the letter, the length of a SHA-256 in hex.
// With braces the 64 would be taken as a character and the string would hold two.
const std::string kSha(64, 'a');
// The byte 0xFF never occurs in UTF-8, so this is a name a Linux file system can hold but JSON
// text cannot carry as it stands.
const std::string kBadName = "/x/b\xff";

// One entry with a link and one without, so that a single guide shows both the string and the null
// form of "url".
constexpr App kApps[] = {
    {{.en = "Viewer", .ja = "アプリ"}, "https://example.org/viewer"},
    {{.en = "Notepad", .ja = "メモ帳"}, std::nullopt},
};
constexpr Guide kGuide{{.en = "About it", .ja = "説明"}, kApps, std::nullopt};
// The counterpart of kGuide: no applications, which must be written as an empty array and not
// null, and a caution, which kGuide leaves null. The initialisers name English first, while the
// JSON puts "ja" first.
const Guide kCareful{{.en = "Text.", .ja = "テキスト。"}, {}, Bilingual{.en = "Careful", .ja = "注意"}};

// Kept in one place because the same object is expected three times: alone as a tool, inside the
// "tools" of the iso row, and inside the archive of an identification. A change to the tool's row
// needs just this text changed.
const std::string kSevenZip = R"({"id":"seven_zip","name":"7-Zip","url":"https://www.7-zip.org/download.html",)"
                              R"("min_version":[25,0],"companions":["7z.so"],"exe":"7zz","names":["7zz","7z"],)"
                              R"("available":true})";

// A PDF with forms, or one that keeps its pages behind its password.
PdfInfo pdf_facts(bool locked) {
    // The two variants differ in each field set here. The handler is assigned for the locked file
    // alone, so the plain one shows null. The remaining flags keep their defaults and are expected
    // as false in both.
    PdfInfo info;
    info.size = locked ? 9 : 812;
    info.pages = locked ? 0 : 3;
    info.version = locked ? "1.4" : "1.7";
    info.encrypted = locked;
    if (locked)
        info.handler = "Standard";
    info.has_forms = !locked;
    return info;
}

TEST(WireForms, CatalogueRowsToolsGuidesRestrictionsAndPdfFacts) {
    // The un_rar row needs the raw string delimiter j: its name ends in a parenthesis followed by
    // a quote, which would close a plain raw string in the middle of the text. The rows also cover
    // an absent minimum version, written as null, and a format without tools, written with an
    // empty array.
    expect_texts({
        {"text", bilingual_to_json({.en = "Careful", .ja = "注意"}), R"({"ja":"注意","en":"Careful"})"},
        {"seven_zip", tool_info_to_json(tool_info(ToolId::seven_zip)), kSevenZip},
        {"un_rar", tool_info_to_json(tool_info(ToolId::un_rar)),
         R"j({"id":"un_rar","name":"UnRAR (RARLAB)","url":"https://www.rarlab.com/rar_add.htm","min_version":[7,13],)j"
         R"("companions":[],"exe":"unrar","names":["unrar"],"available":true})"},
        {"inno_unp", tool_info_to_json(tool_info(ToolId::inno_unp)),
         R"({"id":"inno_unp","name":"innounp","url":"https://innounp.sourceforge.net/","min_version":null,)"
         R"("companions":[],"exe":"innounp.exe","names":["innounp.exe"],"available":false})"},
        {"row without tools", format_row_to_json(format_info(ArchiveFormat::zip)),
         R"({"id":"zip","name":"ZIP","kind":"archive","builtin":"yes","tools":[]})"},
        {"row with a tool", format_row_to_json(format_info(ArchiveFormat::iso)),
         R"({"id":"iso","name":"ISO","kind":"disk_image","builtin":"no","tools":[)" + kSevenZip + "]}"},
        {"guide without caution", guide_to_json(kGuide),
         R"({"about":{"ja":"説明","en":"About it"},"windows":[{"name":{"ja":"アプリ","en":"Viewer"},)"
         R"("url":"https://example.org/viewer"},{"name":{"ja":"メモ帳","en":"Notepad"},"url":null}],"caution":null})"},
        {"guide with caution", guide_to_json(kCareful),
         R"({"about":{"ja":"テキスト。","en":"Text."},"windows":[],"caution":{"ja":"注意","en":"Careful"}})"},
        {"no restriction", restrictions_to_json({}), R"({"no_print":false,"no_copy":false,"no_modify":false})"},
        {"some restrictions", restrictions_to_json({.no_print = true, .no_copy = false, .no_modify = true}),
         R"({"no_print":true,"no_copy":false,"no_modify":true})"},
        {"PDF facts of a plain file", pdf_info_to_json(pdf_facts(false)),
         R"({"size":812,"pages":3,"version":"1.7","encrypted":false,"handler":null,"open_without_password":false,)"
         R"("signed":false,"pdfa":false,"xfa":false,"has_forms":true})"},
        {"PDF facts of a locked file", pdf_info_to_json(pdf_facts(true)),
         R"({"size":9,"pages":0,"version":"1.4","encrypted":true,"handler":"Standard","open_without_password":false,)"
         R"("signed":false,"pdfa":false,"xfa":false,"has_forms":false})"},
    });
}

TEST(WireForms, Identifications) {
    // Three fields are set and the rest stay at their defaults. The expected text fixes how each
    // default looks: kind and confidence become "unknown", the extension an empty string, the
    // warnings an empty array, and the unset optionals null.
    Identification bare;
    bare.id = "arbitrary_binary_data";
    bare.name = "Binary data";
    bare.mime = "application/octet-stream";

    Identification full;
    full.id = "iso9660";
    full.name = "ISO 9660";
    full.short_name = "ISO";
    full.kind = FileKind::disk_image;
    full.mime = "application/x-iso9660-image";
    full.extension = "iso";
    full.confidence = Confidence::certain;
    full.file_extension = "img";
    full.warnings = {IdentWarning::extension_mismatch, IdentWarning::macros};
    // The identification holds a pointer to the catalogue's row, not a copy, and the whole row
    // with its tools is written under "archive". A null pointer gives null there, as the third
    // case shows.
    full.archive = &format_info(ArchiveFormat::iso);
    full.zip_container = true;
    // Set to false, which differs from not set: this must appear as false, while the reset value
    // in the copy below must appear as null.
    full.encrypted = false;
    full.guide = &kGuide;
    full.text_encoding = "utf-8";
    full.evidence = "magic at 32769";
    full.reference = "pronom:fmt/468";

    // Starts from the full value and takes away the encryption answer and both pointers, so the
    // three nulls in its text come from these changes alone. The other optionals, such as the text
    // encoding, must still be written.
    Identification unknown_encryption = full;
    unknown_encryption.encrypted.reset();
    unknown_encryption.guide = nullptr;
    unknown_encryption.archive = nullptr;
    unknown_encryption.warnings = {IdentWarning::executable};

    expect_texts({
        {"every optional absent", identification_to_json(bare),
         R"({"id":"arbitrary_binary_data","name":"Binary data","short_name":null,"kind":"unknown",)"
         R"("mime":"application/octet-stream","extension":"","confidence":"unknown","file_extension":null,)"
         R"("warnings":[],"archive":null,"zip_container":false,"encrypted":null,"guide":null,)"
         R"("text_encoding":null,"evidence":null,"reference":null})"},
        {"every optional present", identification_to_json(full),
         R"({"id":"iso9660","name":"ISO 9660","short_name":"ISO","kind":"disk_image",)"
         R"("mime":"application/x-iso9660-image","extension":"iso","confidence":"certain","file_extension":"img",)"
         R"("warnings":["extension_mismatch","macros"],"archive":{"id":"iso","name":"ISO","kind":"disk_image",)"
         R"("builtin":"no","tools":[)" +
             kSevenZip +
             R"(]},"zip_container":true,"encrypted":false,"guide":{"about":{"ja":"説明","en":"About it"},)"
             R"("windows":[{"name":{"ja":"アプリ","en":"Viewer"},"url":"https://example.org/viewer"},)"
             R"({"name":{"ja":"メモ帳","en":"Notepad"},"url":null}],"caution":null},"text_encoding":"utf-8",)"
             R"("evidence":"magic at 32769","reference":"pronom:fmt/468"})"},
        {"encryption not known", identification_to_json(unknown_encryption),
         R"({"id":"iso9660","name":"ISO 9660","short_name":"ISO","kind":"disk_image",)"
         R"("mime":"application/x-iso9660-image","extension":"iso","confidence":"certain","file_extension":"img",)"
         R"("warnings":["executable"],"archive":null,"zip_container":true,"encrypted":null,"guide":null,)"
         R"("text_encoding":"utf-8","evidence":"magic at 32769","reference":"pronom:fmt/468"})"},
    });
}

TEST(WireForms, LedgerRecords) {
    // The fields not assigned here show the defaults of a record: kind "created", format "zip", no
    // restrictions, and null for sizes, hash and the purge and recovery times. The note is the
    // exception, as it is written as an empty string and not null.
    LedgerRecord plain;
    plain.id = kId;
    plain.status = RecordStatus::interrupted;
    plain.label = "Photos.zip";
    plain.source_path = "/home/u/Photos";
    plain.output_path = "/home/u/Photos.zip";
    plain.created_at = "2026-01-02 03:04:05";

    LedgerRecord pdf = plain;
    pdf.status = RecordStatus::ok;
    pdf.zip_size = 900;
    // Zero on purpose: a count that is present but zero must be written as 0. A form that tested
    // the value instead of its presence would give null here.
    pdf.entry_count = 0;
    pdf.note = "for the auditors";
    pdf.sha256 = kSha;
    pdf.verified = true;
    pdf.encrypted = true;
    pdf.purged_at = "2026-01-02 03:05:00";
    pdf.kind = RecordKind::extracted;
    pdf.format = RecordFormat::pdf;
    pdf.restrictions = {.no_print = true, .no_copy = true, .no_modify = false};
    pdf.recovered_at = "2026-01-03 00:00:00";

    // Used for the single record and again, twice, inside the list, so the list is held to the
    // same form for its elements.
    const std::string plain_text =
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":"interrupted","label":"Photos.zip",)"
        R"("source_path":"/home/u/Photos","output_path":"/home/u/Photos.zip","zip_size":null,"entry_count":null,)"
        R"("note":"","created_at":"2026-01-02 03:04:05","sha256":null,"verified":false,"encrypted":false,)"
        R"("purged_at":null,"kind":"created","format":"zip",)"
        R"("restrictions":{"no_print":false,"no_copy":false,"no_modify":false},"recovered_at":null})";
    // Two records are enough to show the comma between elements; the empty list has its own row
    // and must give "[]".
    const std::vector<LedgerRecord> two{plain, plain};
    expect_texts({
        {"nothing optional", record_to_json(plain), plain_text},
        {"everything set", record_to_json(pdf),
         R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":"ok","label":"Photos.zip",)"
         R"("source_path":"/home/u/Photos","output_path":"/home/u/Photos.zip","zip_size":900,"entry_count":0,)"
         R"("note":"for the auditors","created_at":"2026-01-02 03:04:05","sha256":")" +
             kSha +
             R"(","verified":true,"encrypted":true,"purged_at":"2026-01-02 03:05:00","kind":"extracted",)"
             R"("format":"pdf","restrictions":{"no_print":true,"no_copy":true,"no_modify":false},)"
             R"("recovered_at":"2026-01-03 00:00:00"})"},
        {"no records", records_to_json({}), "[]"},
        {"records in list order", records_to_json(two), "[" + plain_text + "," + plain_text + "]"},
    });
}

// A purge that left the source in place: done stays false, nothing is trashed, and the reason is
// present. The constant given as its code must come out as CHANGED_SINCE_COMPRESSED. The snapshot
// stays unset and so null.
PurgeReport kept_report() {
    PurgeReport r;
    r.kept = {"/home/u/Photos"};
    r.reason = PurgeReason{kPurgeChanged, "Photos changed"};
    return r;
}

// The opposite of kept_report: two trashed paths and a snapshot, with the reason left unset and so
// null. Between them the two reports show each optional part of a purge both present and absent.
PurgeReport done_report() {
    PurgeReport r;
    r.done = true;
    r.trashed = {"/x/a", "/x/b"};
    r.snapshot = "/d/purge-snapshots/s.db";
    return r;
}

// The purge is left unset, and callers that want one add it to their own copy. Two warnings are
// given so that their order in the array is checked too.
PdfReport pdf_report() {
    PdfReport r;
    r.id = kId;
    r.output = "/home/u/report_protected.pdf";
    r.pages = 2;
    r.bytes_in = 5000;
    r.bytes_out = 6000;
    r.encrypted = true;
    r.restrictions.no_copy = true;
    r.verified = true;
    r.sha256 = kSha;
    r.warnings = {"pdfa", "xfa"};
    return r;
}

// Sets three fields and leaves the rest at their defaults, which makes it the sample for the
// shortest form: the keys for skipped items, pending save, conflicts and save token must then be
// missing altogether, not null.
ExtractReport extract_report() {
    ExtractReport r;
    r.dest = "/home/u/Out";
    r.entries = 1;
    r.bytes = 1;
    return r;
}

// Builds on extract_report, so both share the same opening text, and gives the optional keys
// something to show. The two ids differ, so that a mix-up of record_id and ledger_source would be
// seen.
ExtractReport extract_report_with_everything() {
    ExtractReport r = extract_report();
    r.matched = LedgerSource::ledger_search;
    r.record_id = kId;
    r.format = ArchiveFormat::seven_zip;
    r.ledger_source = kOther;
    r.encrypted = true;
    r.integrity = Integrity::external;
    r.tool = ExternalToolId::seven_zip;
    r.renamed = {{"a:b", "a_b"}};
    r.skipped_mac = 2;
    r.skipped_links = {"link"};
    r.save_pending = true;
    // One count other than zero is enough to bring out the whole "conflicts" object, and the four
    // counts that stay zero are written in it as 0.
    r.conflicts.not_newer = 4;
    r.save_token = kOther;
    return r;
}

TEST(WireReports, EachReportWithItsOptionalParts) {
    CompressReport purged = test::sample_compress_report();
    // Emptied so that this case also shows "warnings" as an empty array; the untouched sample
    // supplies the case with one warning.
    purged.warnings.clear();
    purged.purge = kept_report();
    PdfReport pdf_purged = pdf_report();
    pdf_purged.purge = done_report();
    const std::string kept_text = R"({"done":false,"trashed":[],"kept":["/home/u/Photos"],)"
                                  R"("reason":{"code":"CHANGED_SINCE_COMPRESSED","message":"Photos changed"},)"
                                  R"("snapshot":null})";
    const std::string done_text =
        R"({"done":true,"trashed":["/x/a","/x/b"],"kept":[],"reason":null,"snapshot":"/d/purge-snapshots/s.db"})";
    // Stops before "warnings" because the two compress cases differ from there on. The pdf head
    // below can include its warnings, since both pdf cases share them and differ in the purge
    // alone.
    const std::string compress_head = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","output":"/home/u/Photos.zip",)"
                                      R"("entries":3,"bytes_in":1200,"bytes_out":900,"password_generated":true,)"
                                      R"("encrypted":true,"verified":true,"sha256":")" +
                                      kSha + R"(",)";
    const std::string pdf_head =
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","output":"/home/u/report_protected.pdf","pages":2,)"
        R"("bytes_in":5000,"bytes_out":6000,"password_generated":false,"encrypted":true,)"
        R"("restrictions":{"no_print":false,"no_copy":true,"no_modify":false},"verified":true,"sha256":")" +
        kSha + R"(","warnings":["pdfa","xfa"],)";
    const std::string extract_head = R"({"dest":"/home/u/Out","entries":1,"bytes":1,)";
    // The report forms return a Result, as a path may be refused, hence the dereference in each
    // row. The paths here are plain ASCII, so the forms are expected to succeed. The purge rows
    // reuse the texts of the purge reports, which holds the nested object to the same form as the
    // one standing alone.
    expect_texts({
        {"purge kept", *purge_report_to_json(kept_report()), kept_text},
        {"purge done", *purge_report_to_json(done_report()), done_text},
        {"compress without purge", *compress_report_to_json(test::sample_compress_report()),
         compress_head + R"("warnings":["skipped symbolic link or junction: /home/u/Photos/link"],"purge":null})"},
        {"compress with purge", *compress_report_to_json(purged),
         compress_head + R"("warnings":[],"purge":)" + kept_text + "}"},
        {"pdf without purge", *pdf_report_to_json(pdf_report()), pdf_head + R"("purge":null})"},
        {"pdf with purge", *pdf_report_to_json(pdf_purged), pdf_head + R"("purge":)" + done_text + "}"},
        {"extract, the keys always written", *extract_report_to_json(extract_report()),
         extract_head + R"("matched":"manual","record_id":null,"format":"zip","ledger_source":null,)"
                        R"("encrypted":false,"integrity":"checksum","tool":null,"renamed":[]})"},
        {"extract, every key", *extract_report_to_json(extract_report_with_everything()),
         extract_head + R"("matched":"ledger_search","record_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                        R"("format":"seven_zip","ledger_source":"6ba7b810-9dad-41d1-80b4-00c04fd430c8",)"
                        R"("encrypted":true,"integrity":"external","tool":"seven_zip",)"
                        R"("renamed":[{"from":"a:b","to":"a_b"}],"skipped_mac":2,"skipped_links":["link"],)"
                        R"("save_pending":true,"conflicts":{"overwritten":0,"renamed_old":0,"in_use":0,)"
                        R"("not_newer":4,"skipped":0},"save_token":"6ba7b810-9dad-41d1-80b4-00c04fd430c8"})"},
    });
}

// Every path of every report: replaced, the report is written with U+FFFD; refused, the whole
// form fails with the one error and nothing partial comes back.
TEST(WireReports, APathThatIsNotUtf8IsReplacedOrRefused) {
    // The three bytes are U+FFFD in UTF-8, so the one bad byte grows to three: the five bytes of
    // kBadName become seven.
    const std::string replaced = "/x/b\xEF\xBF\xBD";
    // Holds a function rather than a finished form because each report is turned into JSON twice,
    // once in each mode.
    struct PathCase {
        std::string name;
        std::function<Result<Json>(PathText)> form;
        std::string replaced_part;
    };
    PurgeReport bad_trashed = done_report();
    bad_trashed.trashed = {"/x/a", kBadName};
    PurgeReport bad_kept = kept_report();
    bad_kept.kept = {kBadName};
    PurgeReport bad_snapshot = done_report();
    bad_snapshot.snapshot = kBadName;
    CompressReport bad_output = test::sample_compress_report();
    bad_output.output = kBadName;
    // The report's own output path stays valid and the bad one sits in the nested purge, so this
    // case shows that a refusal inside the purge fails the outer report as well. The pdf purge
    // case does the same with the snapshot.
    CompressReport bad_purge = test::sample_compress_report();
    bad_purge.purge = bad_kept;
    PdfReport bad_pdf = pdf_report();
    bad_pdf.output = kBadName;
    PdfReport bad_pdf_purge = pdf_report();
    bad_pdf_purge.purge = bad_snapshot;
    ExtractReport bad_dest = extract_report();
    bad_dest.dest = kBadName;
    // The lambdas capture the reports above by reference, so those must live as long as this
    // table. Each expected part includes the key, which ties the replacement to its field. In
    // "trashed" the valid neighbour /x/a must come through unchanged.
    const std::vector<PathCase> cases = {
        {"trashed", [&](PathText p) { return purge_report_to_json(bad_trashed, p); },
         R"("trashed":["/x/a",")" + replaced + R"("])"},
        {"kept", [&](PathText p) { return purge_report_to_json(bad_kept, p); }, R"("kept":[")" + replaced + R"("])"},
        {"snapshot", [&](PathText p) { return purge_report_to_json(bad_snapshot, p); },
         R"("snapshot":")" + replaced + R"("})"},
        {"compress output", [&](PathText p) { return compress_report_to_json(bad_output, p); },
         R"("output":")" + replaced + R"(")"},
        {"compress purge", [&](PathText p) { return compress_report_to_json(bad_purge, p); },
         R"("kept":[")" + replaced + R"("])"},
        {"pdf output", [&](PathText p) { return pdf_report_to_json(bad_pdf, p); }, R"("output":")" + replaced + R"(")"},
        {"pdf purge", [&](PathText p) { return pdf_report_to_json(bad_pdf_purge, p); },
         R"("snapshot":")" + replaced + R"("})"},
        {"extract dest", [&](PathText p) { return extract_report_to_json(bad_dest, p); },
         R"({"dest":")" + replaced + R"(")"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = c.form(PathText::replace);
        // An ASSERT, because the next line dereferences the result; a failure leaves the whole
        // test, so later cases do not run. The same holds for the refused result, whose error is
        // read just after.
        ASSERT_TRUE(shown.ok());
        EXPECT_NE(json_text(*shown).find(c.replaced_part), std::string::npos) << json_text(*shown);
        const auto refused = c.form(PathText::refuse);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code(), ErrorCode::Io);
        // Looks for a part of the message, so the text around it may differ from one report to
        // another.
        EXPECT_NE(refused.error().message().find("path contains invalid UTF-8 characters"), std::string::npos)
            << refused.error().message();
    }
    // Texts that are not paths are never refused; their bad bytes are replaced when written.
    CompressReport bad_warning = test::sample_compress_report();
    // The paths of this report stay valid, so a refusal here could come only from the warning
    // text.
    bad_warning.warnings = {"skipped " + kBadName};
    const auto written = compress_report_to_json(bad_warning, PathText::refuse);
    ASSERT_TRUE(written.ok());
    // The closing quote straight after the replacement shows that the one bad byte became exactly
    // one U+FFFD.
    EXPECT_NE(json_text(*written).find(R"(["skipped )" + replaced + R"("])"), std::string::npos);
}

} // namespace
