// Settings held as a JSON value and read back, as a merged patch is: the forms the value reading
// takes beyond settings.json's (records by position, enumerations as one-key objects, members in
// key byte order), what it still refuses, and the writer whose keys stand in declared order.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kesra/json.hpp"
#include "kesra/settings.hpp"
#include "support/settings_keys.hpp"

using namespace kesra;
using Json = nlohmann::json;

namespace {

// Pins down which JSON values settings_from_value turns into a Settings record, which it refuses
// and with what fault, and how the two writers relate to it. Table-driven tests parse short texts
// and hand the value to the reader; one test puts the same texts through settings_from_json to
// show where the file form is stricter. The last tests go the other way, from a record to JSON,
// and compare the result read back or the order of its keys. The fixture fixes the locale around
// each test, because the default mail templates depend on the language.
class SettingsReader : public ::testing::Test {
protected:
    void SetUp() override { set_locale_override(std::string("en_US.UTF-8")); }
    // Clears the override, so that it does not carry over into tests that run later in the same
    // process.
    void TearDown() override { set_locale_override(std::nullopt); }
};

// The text must be valid JSON, since parse throws on a syntax error before the reader is reached.
// The plain json type also sorts the members by key, so the reader does not see them in the order
// they were typed.
Result<Settings> read_value(const std::string& text) {
    return settings_from_value(Json::parse(text));
}

// Prefers the error's own text and falls back to its message when there is none. A successful
// result gives a marker, so the error is not touched when there is none.
std::string error_text(const Result<Settings>& r) {
    if (r.ok())
        return "(read)";
    return r.error().text() ? *r.error().text() : r.error().message();
}

TEST_F(SettingsReader, AcceptedFormsGiveTheseValues) {
    struct Case {
        const char* value;
        std::function<void(const Settings&)> check;
    };
    // The reader takes random for an absent password mode. Setting it here keeps the expected
    // record right whatever mode settings_default() picks.
    const Settings defaults = [] {
        Settings s = settings_default();
        s.password.mode = PasswordMode::random;
        return s;
    }();
    // An array fills a record by position and leaves the rest at their defaults: [3, {"mode":
    // "manual"}] sets version, then password, and nothing more. An enumeration may be {"fixed":
    // null} instead of "fixed". Keys are matched with their case, so "Version" is an unknown
    // member and is ignored.
    const std::vector<Case> cases = {
        {R"({})", [&](const Settings& s) { EXPECT_EQ(s, defaults); }},
        {R"([])", [&](const Settings& s) { EXPECT_EQ(s, defaults); }},
        {R"([3, {"mode": "manual"}])",
         [](const Settings& s) {
             EXPECT_EQ(s.version, 3u);
             EXPECT_EQ(s.password.mode, PasswordMode::manual);
             EXPECT_EQ(s.compression, Compression::fast);
         }},
        {R"({"password": {"mode": {"fixed": null}}})",
         [](const Settings& s) { EXPECT_EQ(s.password.mode, PasswordMode::fixed); }},
        {R"({"password": {}})",
         [](const Settings& s) {
             EXPECT_EQ(s.password.mode, PasswordMode::random);
             EXPECT_EQ(s.password.length, 20u);
             EXPECT_TRUE(s.password.exclude_lookalikes);
         }},
        {R"({"theme": {"dark": null}, "jobs": {"mode": {"parallel": null}, "max_parallel": 0}})",
         [](const Settings& s) {
             EXPECT_EQ(s.theme, Theme::dark);
             EXPECT_EQ(s.jobs.mode, JobsMode::parallel);
             EXPECT_EQ(s.jobs.max_parallel, 0u); // refused by the save, not here
         }},
        {R"({"version": 4294967295})", [](const Settings& s) { EXPECT_EQ(s.version, 4294967295u); }},
        {R"({"Version": 7})", [](const Settings& s) { EXPECT_EQ(s.version, kSettingsVersion); }},
        {R"({"shell": {"hidden_items": ["list", "compress", {"list": null}]}})",
         [](const Settings& s) {
             // Three entries give two items, because the text "list" and the object {"list": null}
             // name the same one and the set keeps it once.
             EXPECT_EQ(s.shell.hidden_items, (std::set<ShellItem>{ShellItem::compress, ShellItem::list}));
         }},
        {R"({"shell": {"confirm_options": true, "compress_mode": null}})",
         [](const Settings& s) {
             // A null compress_mode beside confirm_options reads as main, while the absent
             // extract_mode takes its default, panel.
             EXPECT_EQ(s.shell.compress_mode, ShellMode::main);
             EXPECT_EQ(s.shell.extract_mode, ShellMode::panel);
         }},
        {R"({"shell": [{"background": null}]})",
         [](const Settings& s) { EXPECT_EQ(s.shell.compress_mode, ShellMode::background); }},
        {R"({"pdf": {"restrictions": [true], "output": []}})",
         [](const Settings& s) {
             EXPECT_TRUE(s.pdf.restrictions.no_print);
             EXPECT_FALSE(s.pdf.restrictions.no_copy);
             // An empty array is a record with no positions filled, so the whole section equals
             // its default.
             EXPECT_EQ(s.pdf.output, PdfOutput{});
             EXPECT_EQ(s.pdf.name_template, kDefaultPdfNameTemplate);
         }},
        {R"({"extract": {"names": [false]}})",
         [](const Settings& s) {
             EXPECT_FALSE(s.extract.names.tidy);
             EXPECT_TRUE(s.extract.names.skip_mac_files);
         }},
        {R"({"mail": {"templates": [["Hi", "Body"], {"name": "N", "body": "B", "kind": {"pdf": null}}]}})",
         [](const Settings& s) {
             ASSERT_EQ(s.mail.templates.size(), 2u);
             // Only the third position, the kind, may be left out; it then reads as both. Name and
             // body have no default, as the refused forms below show.
             EXPECT_EQ(s.mail.templates[0], (MailTemplate{"Hi", "Body", MailTemplateKind::both}));
             EXPECT_EQ(s.mail.templates[1].kind, MailTemplateKind::pdf);
         }},
        {R"({"mail": {}})", [&](const Settings& s) { EXPECT_EQ(s.mail.templates, mail_templates_default(Language::En)); }},
        {R"({"mail": {"templates": []}})", [](const Settings& s) { EXPECT_TRUE(s.mail.templates.empty()); }},
        {R"({"external_tools": [["seven_zip", "/usr/bin/7zz", [["7zz", "ab"]], null, null, ["zip", "zip"]]]})",
         [](const Settings& s) {
             ASSERT_EQ(s.external_tools.size(), 1u);
             EXPECT_EQ(s.external_tools[0].path, "/usr/bin/7zz");
             // Formats are a list, not a set, so unlike the hidden items a repeated entry is kept.
             EXPECT_EQ(s.external_tools[0].formats, (std::vector{ArchiveFormat::zip, ArchiveFormat::zip}));
             EXPECT_FALSE(s.external_tools[0].version);
         }},
        {R"({"banner_snooze": {"until": "2030-01-01T00:00:00.000000Z"}})",
         [](const Settings& s) {
             ASSERT_TRUE(s.banner_snooze);
             // The second time may be left out and stays empty. A snooze without "until" is
             // refused.
             EXPECT_FALSE(s.banner_snooze->backup_error_since);
         }},
        {R"({"banner_snooze": null})", [](const Settings& s) { EXPECT_FALSE(s.banner_snooze); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = read_value(c.value);
        // An ASSERT ends the whole test, so the cases after the first refused value are not run.
        // The check needs this, as it reads the record.
        ASSERT_TRUE(r.ok()) << error_text(r);
        c.check(*r);
    }
}

TEST_F(SettingsReader, RefusedFormsNameTheirFault) {
    struct Case {
        const char* value;
        const char* fault; // a part of the reading error
    };
    // Length is judged before content: the root has 22 fields, and the array of 23 is refused for
    // its length although its second entry, 1, is no password record. Numbers must be whole and
    // fit their type, so 2.0, -1, 4294967296 and a max_parallel of 256 fail. For {"Random": 1} the
    // unknown name is reported, not the wrong payload.
    const std::vector<Case> cases = {
        {R"(null)", "struct Settings"},
        {R"(true)", "struct Settings"},
        {R"(5)", "struct Settings"},
        {R"("settings")", "struct Settings"},
        {R"([0,1,2,3,4,5,6,7,8,9,0,1,2,3,4,5,6,7,8,9,0,1,2])", "invalid length 23"},
        {R"({"clipboard": [true, 30, 1]})", "invalid length 3"},
        {R"({"version": 2.0})", "2.0"},
        {R"({"version": -1})", "unsigned"},
        {R"({"version": 4294967296})", "4294967296"},
        {R"({"jobs": {"max_parallel": 256}})", "256"},
        {R"({"compression": null})", "null"},
        {R"({"password": {"mode": "Random"}})", "random, manual, fixed, none"},
        {R"({"password": {"mode": {"random": 1}}})", "integer 1"},
        {R"({"password": {"mode": {}}})", "exactly one key"},
        {R"({"password": {"mode": {"random": null, "manual": null}}})", "exactly one key"},
        {R"({"password": {"mode": {"Random": 1}}})", "unknown variant"},
        {R"({"shell": {"extract_mode": "Main"}})", "unknown variant"},
        {R"({"shell": {"hidden_items": ["compress", "nothing"]}})", "nothing"},
        {R"({"shell": {"hidden_items": null}})", "sequence"},
        {R"({"pdf": {"restrictions": [true, true, true, true]}})", "invalid length 4"},
        {R"({"pdf": {"restrictions": {"no_print": 1}}})", "boolean"},
        {R"({"output": {"name_template": null}})", "a string"},
        {R"({"mail": {"templates": [["only a name"]]}})", "invalid length 1"},
        {R"({"mail": {"templates": [{"name": "n"}]}})", "missing field `body`"},
        {R"({"external_tools": null})", "sequence"},
        {R"({"external_tools": [{"id": "seven_zip", "path": "/x", "pins": []}]})", "missing field `formats`"},
        {R"({"external_tools": [["seven_zip", "/x", [], null, null]]})", "invalid length 5"},
        {R"({"external_tools": [{"id": "seven_zip", "path": "/x", "pins": [], "formats": ["Zip"]}]})", "Zip"},
        {R"({"banner_snooze": {}})", "missing field `until`"},
        // Members are visited in the byte order of their keys: theme before verify.
        {R"({"verify": "yes", "theme": "pink"})", "pink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = read_value(c.value);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        // Looks for a part of the message only, so the wording around the named fault may change
        // without breaking the test.
        EXPECT_NE(error_text(r).find(c.fault), std::string::npos) << error_text(r);
    }
}

// settings.json keeps its stricter form: no positions, no one-key enumeration objects.
TEST_F(SettingsReader, TheFileFormTakesNoneOfTheValueForms) {
    // The same text goes through both readers, so a refusal by the file form cannot come from a
    // mistake in the text itself.
    for (const char* text : {R"({"password": {"mode": {"fixed": null}}})", R"({"clipboard": [true, 30]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(settings_from_json(text).ok());
        EXPECT_TRUE(read_value(text).ok());
    }
    EXPECT_FALSE(settings_from_json("[]").ok());
}

TEST_F(SettingsReader, TheWrittenValueReadsBackToTheSameRecord) {
    Settings s = settings_default();
    s.password.mode = PasswordMode::fixed;
    s.output.folder = "/home/u/out";
    s.shell.hidden_items = {ShellItem::drop_compress, ShellItem::list, ShellItem::compress};
    // The signer is left empty and the formats are two that differ, so the round trip covers an
    // absent value and a list whose order matters.
    s.external_tools.push_back(ToolRecord{ToolId::seven_zip, "/usr/bin/7zz", {{"7zz", "00ff"}}, "23.01", std::nullopt,
                                          {ArchiveFormat::iso, ArchiveFormat::lzh}});
    s.banner_snooze = BannerSnooze{"2030-01-01T00:00:00.000000Z", std::nullopt};
    const auto ordered = settings_to_ordered_json(s);
    ASSERT_TRUE(ordered.ok());
    // Converting to the plain json type sorts the members by key. The reader thus gets them in
    // another order than the writer declared and must still build the same record.
    const auto back = settings_from_value(Json(*ordered));
    ASSERT_TRUE(back.ok()) << error_text(back);
    EXPECT_EQ(*back, s);
}

TEST_F(SettingsReader, TheOrderedWriterKeepsDeclaredOrderAndTheSortedOneSortsIt) {
    Settings s = settings_default();
    // Inserted out of order on purpose. The set orders its items, so the text expected below has
    // compress, list, drop_compress.
    s.shell.hidden_items = {ShellItem::drop_compress, ShellItem::list, ShellItem::compress};
    const auto ordered = settings_to_ordered_json(s);
    ASSERT_TRUE(ordered.ok());
    // The expected list is the shared order of keys kept by the test support, so a field moved in
    // the writer fails here.
    EXPECT_EQ(test::keys_in_order(*ordered), test::kSettingsKeysInOrder);
    EXPECT_EQ((*ordered)["shell"].dump(),
              R"({"compress_mode":"panel","extract_mode":"panel","pdf_mode":"panel","confirm_archive_input":true,)"
              R"("confirm_each":true,"hidden_items":["compress","list","drop_compress"]})");
    EXPECT_EQ((*ordered)["pdf"]["output"].dump(),
              R"({"location":"beside_input","folder":null,"open_folder":true,"last_ask_dir":null})");
    const auto sorted = settings_to_json(s);
    ASSERT_TRUE(sorted.ok());
    EXPECT_EQ(sorted->begin().key(), "backup");
    // Once the order is taken away by the conversion, both writers must have produced the same
    // content.
    EXPECT_EQ(Json(*ordered), *sorted);

    // The byte 0xFF is not valid UTF-8 and so cannot stand in a JSON string. The writer has to
    // answer this with an error and not let an exception out.
    s.extract.folder = std::filesystem::path(std::string("/tmp/\xff"));
    const auto bad = settings_to_ordered_json(s);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), ErrorCode::Internal);
}

} // namespace
