// The option records of compress and PDF protect requests: their readers over every accepted form
// and the texts of their refusals, the password taken out of the call's arguments, the resolution
// against the settings, and the form a restart keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/door.hpp"
#include "commands/operation_options.hpp"
#include "kesra/settings.hpp"
#include "kesra/wire.hpp"
#include "support/protect_rig.hpp"

namespace kesra::app {
namespace {

using nlohmann::json;

// The suites share the fixture of the start tests, which stands up the program's state.
using CompressStart = test::ProtectRig;
using PdfProtectStart = test::ProtectRig;

// Adds "name=value" for a field that is set and nothing for one that is not. Texts are quoted, so
// a field set to the empty text shows as note='' and can be told from an absent one.
template <class T> void show(std::string& out, const char* name, const std::optional<T>& v) {
    if (!v)
        return;
    out += (out.empty() ? "" : " ") + std::string(name) + "=";
    // The order of the branches matters. A bool would otherwise print as 1 or 0, and PasswordMode
    // is an enum too, so it has to be caught before the general enum branch to get its own name
    // function.
    if constexpr (std::is_same_v<T, bool>)
        out += *v ? "true" : "false";
    else if constexpr (std::is_same_v<T, std::string>)
        out += "'" + *v + "'";
    else if constexpr (std::is_same_v<T, SecretString>)
        out += "'" + std::string(v->view()) + "'";
    else if constexpr (std::is_same_v<T, PasswordMode>)
        out += password_mode_name(*v);
    else if constexpr (std::is_enum_v<T>)
        out += settings_enum_name(*v);
    else
        out += std::to_string(*v);
}

// The fields that are set, in field order.
std::string described(const CompressOpts& o) {
    // The order below is also the order of the array form, so an array case can be checked
    // position by position against this text.
    std::string out;
    show(out, "mode", o.mode);
    show(out, "length", o.length);
    show(out, "symbols", o.symbols);
    show(out, "exclude_lookalikes", o.exclude_lookalikes);
    show(out, "manual_password", o.manual_password);
    show(out, "output", o.output);
    show(out, "out_dir", o.out_dir);
    show(out, "name_template", o.name_template);
    show(out, "verify", o.verify);
    show(out, "level", o.level);
    show(out, "stamp", o.stamp);
    show(out, "note", o.note);
    show(out, "purge", o.purge);
    return out;
}

// The PDF record has 17 fields against the 13 of compress: it has no output and no level, but adds
// restrict_only, the three restrictions and the two accept flags.
std::string described(const PdfOpts& o) {
    std::string out;
    show(out, "mode", o.mode);
    show(out, "restrict_only", o.restrict_only);
    show(out, "length", o.length);
    show(out, "symbols", o.symbols);
    show(out, "exclude_lookalikes", o.exclude_lookalikes);
    show(out, "manual_password", o.manual_password);
    show(out, "out_dir", o.out_dir);
    show(out, "name_template", o.name_template);
    show(out, "verify", o.verify);
    show(out, "stamp", o.stamp);
    show(out, "note", o.note);
    show(out, "no_print", o.no_print);
    show(out, "no_copy", o.no_copy);
    show(out, "no_modify", o.no_modify);
    show(out, "accept_pdfa", o.accept_pdfa);
    show(out, "accept_xfa", o.accept_xfa);
    show(out, "purge", o.purge);
    return out;
}

// What the reader makes of the JSON text: the fields set, or "error: " and its message.
template <class Opts> std::string read_text(const std::string& text) {
    // The value cannot be const, because the reader changes it: it wipes the password from the
    // JSON it reads.
    json value = json::parse(text);
    Opts opts;
    if (auto error = read_record(value, opts))
        return "error: " + *error;
    return described(opts);
}

// The expected text is either the fields as described() lists them or "error: " with the reader's
// message, so one table holds both accepted and refused forms.
struct ReadCase {
    std::string json;
    std::string expected;
};

// Checks the rules of the reader: keys and variant names must match in letter case, unknown keys
// are ignored, null means not set, and a record may come as an object or as an array with one
// place for each field.
TEST_F(CompressStart, TheOptionsReaderTakesEachFormAndNamesWhatItRefuses) {
    // A variant may be written as "max" or as {"max":null}, but with no other content and no
    // second key. A length must be written as an integer: 20.0 is refused though it is whole, and
    // 3e1 is reported as 30.0. The output path may not contain "..", while out_dir may, and an
    // empty path is accepted by both. An array must have exactly 13 places, and one that is too
    // long gets another message than one that is too short.
    const std::vector<ReadCase> cases = {
        {"{}", ""},
        {R"({"mode":"random","Mode":"manual"})", "mode=random"},
        {R"({"level":{"max":null}})", "level=max"},
        {R"({"mode":{"fixed":null},"level":"store"})", "mode=fixed level=store"},
        {R"({"level":{"max":1}})", "error: invalid type: object, expected one of store, fast, normal, max"},
        {R"({"level":"Max"})", R"(error: unknown variant "Max", expected one of store, fast, normal, max)"},
        {R"({"mode":{}})", "error: invalid type: object, expected one of random, manual, fixed, none"},
        {R"({"mode":{"fixed":null,"none":null}})",
         "error: invalid type: object, expected one of random, manual, fixed, none"},
        {R"({"mode":"secret"})", R"(error: unknown variant "secret", expected one of random, manual, fixed, none)"},
        {R"({"mode":3})", "error: invalid type: integer 3, expected one of random, manual, fixed, none"},
        {R"({"length":20})", "length=20"},
        {R"({"length":20.0})", "error: invalid type: number 20.0, expected u64"},
        {R"({"length":3e1})", "error: invalid type: number 30.0, expected u64"},
        {R"({"length":-1})", "error: invalid type: integer -1, expected u64"},
        {R"({"length":null,"verify":null})", ""},
        {R"({"manual_password":""})", "manual_password=''"},
        {R"({"manual_password":7})", "error: invalid type: integer 7, expected a string"},
        {R"({"verify":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
        {R"({"note":false})", "error: invalid type: boolean false, expected a string"},
        {R"({"output":"/t/a.zip","out_dir":"/t","name_template":"","purge":true,"stamp":false,"note":"n"})",
         "output='/t/a.zip' out_dir='/t' name_template='' stamp=false note='n' purge=true"},
        {R"({"unknown":[1,{"deep":true}],"symbols":true})", "symbols=true"},
        {R"({"out_dir":"rel/dir"})", "error: expected an absolute path"},
        {R"({"output":"/t/../a.zip"})", "error: expected a path that does not go up through `..`"},
        {R"({"out_dir":"/t/../u","output":""})", "output='' out_dir='/t/../u'"},
        {R"({"out_dir":5})", "error: invalid type: integer 5, expected a string"},
        {"null", "error: invalid type: null, expected struct CompressOpts"},
        {R"("random")", R"(error: invalid type: string "random", expected struct CompressOpts)"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null]", ""},
        {R"(["manual",12,true,false,"pw","/t/x.zip","/t","{name}",false,"max",true,"a note",false])",
         "mode=manual length=12 symbols=true exclude_lookalikes=false manual_password='pw' output='/t/x.zip' "
         "out_dir='/t' name_template='{name}' verify=false level=max stamp=true note='a note' purge=false"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null]",
         "error: invalid length 12, expected struct CompressOpts with 13 elements"},
        {"[]", "error: invalid length 0, expected struct CompressOpts with 13 elements"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "error: invalid length 14, expected fewer elements in array"},
        {R"([1,null,null,null,null,null,null,null,null,null,null,null,null])",
         "error: invalid type: integer 1, expected one of random, manual, fixed, none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_text<CompressOpts>(c.json), c.expected);
    }
}

// The same reader rules on the PDF record, whose mode has one more variant, "ask", and whose array
// form needs 17 places.
TEST_F(PdfProtectStart, TheOptionsReaderTakesEachFormAndNamesWhatItRefuses) {
    // One null for each field: the shortest array the reader accepts, and it sets nothing.
    const std::string nulls17 =
        "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]";
    const std::vector<ReadCase> cases = {
        {"{}", ""},
        {R"({"mode":"random","restrict_only":true,"colour":"blue"})", "mode=random restrict_only=true"},
        {R"({"mode":{"ask":null}})", "mode=ask"},
        {R"({"mode":"Random"})",
         R"(error: unknown variant "Random", expected one of ask, none, random, manual, fixed)"},
        {R"({"length":-1})", "error: invalid type: integer -1, expected u64"},
        {R"({"length":12.5})", "error: invalid type: number 12.5, expected u64"},
        {R"({"no_print":true,"no_copy":false,"no_modify":true,"accept_pdfa":true,"accept_xfa":false})",
         "no_print=true no_copy=false no_modify=true accept_pdfa=true accept_xfa=false"},
        {R"({"no_copy":1})", "error: invalid type: integer 1, expected a boolean"},
        {R"({"out_dir":"docs"})", "error: expected an absolute path"},
        {R"({"out_dir":"","name_template":"","note":"n","purge":true,"verify":false})",
         "out_dir='' name_template='' verify=false note='n' purge=true"},
        {"null", "error: invalid type: null, expected struct PdfOpts"},
        {nulls17, ""},
        {R"(["manual",false,16,true,true,"pw","/o","{name}",true,false,"n",true,true,true,false,false,true])",
         "mode=manual restrict_only=false length=16 symbols=true exclude_lookalikes=true manual_password='pw' "
         "out_dir='/o' name_template='{name}' verify=true stamp=false note='n' no_print=true no_copy=true "
         "no_modify=true accept_pdfa=false accept_xfa=false purge=true"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "error: invalid length 16, expected struct PdfOpts with 17 elements"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "error: invalid length 18, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read_text<PdfOpts>(c.json), c.expected);
    }
}

// A field's number is its place in the array form, from 0. An unknown name gets the number of
// fields, 13 or 17, which is one past the last place. That holds for "Purge" with its capital and
// for "output", which the PDF record lacks. The password is at 4 in one record and 5 in the other,
// because restrict_only comes before it.
TEST_F(CompressStart, TheFieldNumbersFollowTheArrayForm) {
    EXPECT_EQ(opts_field_id<CompressOpts>("mode"), 0u);
    EXPECT_EQ(opts_field_id<CompressOpts>("manual_password"), 4u);
    EXPECT_EQ(opts_field_id<CompressOpts>("purge"), 12u);
    EXPECT_EQ(opts_field_id<CompressOpts>("Purge"), 13u);
    EXPECT_EQ(opts_field_id<PdfOpts>("manual_password"), 5u);
    EXPECT_EQ(opts_field_id<PdfOpts>("purge"), 16u);
    EXPECT_EQ(opts_field_id<PdfOpts>("output"), 17u);
}

// The typed password leaves no plain copy in the call's arguments, whether the record reads or not.
TEST_F(CompressStart, TheTypedPasswordIsWipedFromTheArguments) {
    // The flag says whether the arguments are accepted. The wipe is checked in both cases, since a
    // refused call leaves its arguments behind just the same.
    struct Case {
        std::string command;
        json args;
        bool reads;
    };
    // The password is tried in the object form, in the array form at place 4, next to a bad field,
    // and behind an argument that is refused before it. The last case fails on "Max", whose
    // capital makes it an unknown variant.
    const std::vector<Case> cases = {
        {"compress_start",
         {{"paths", {"/a"}}, {"opts", {{"mode", "manual"}, {"manual_password", "Zebra-secret-91"}}}},
         true},
        {"compress_start",
         {{"paths", {"/a"}}, {"opts", {{"length", -1}, {"manual_password", "Zebra-secret-91"}}}},
         false},
        {"compress_each_start",
         {{"paths", {"/a"}},
          {"opts", json::array({"manual", nullptr, nullptr, nullptr, "Zebra-secret-91", nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr})}},
         true},
        // The paths are refused first: the options that follow are wiped all the same.
        {"compress_start", {{"paths", 5}, {"opts", {{"manual_password", "Zebra-secret-91"}}}}, false},
        {"pdf_protect_start",
         {{"paths", {"/a.pdf"}}, {"opts", {{"mode", "manual"}, {"manual_password", "Zebra-secret-91"}}}},
         true},
        {"cli_preview",
         {{"paths", {"/a"}}, {"opts", {{"manual_password", "Zebra-secret-91"}, {"level", "Max"}}}},
         false},
    };
    // Each case is copied, because parse_args changes the arguments it is given, and the table is
    // const.
    for (auto c : cases) {
        SCOPED_TRACE(c.args.dump());
        const Command* row = find_command(c.command);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->make_record, nullptr) << "the command is built";
        // Gives the empty record for this command's arguments, which parse_args then fills through
        // the field list of the same row. The two must come from one row to fit together.
        auto record = row->make_record();
        const auto refusal = parse_args(row->name, row->fields, c.args, record.get());
        EXPECT_EQ(!refusal.has_value(), c.reads) << refusal.value_or("");
        // Searches the text of all the arguments, not just the password's own place, so a copy
        // left anywhere in them would be found.
        EXPECT_EQ(c.args.dump().find("Zebra"), std::string::npos) << c.args.dump();
    }
}

TEST_F(CompressStart, TheDoorNamesTheOptionsAndTheReadersMessage) {
    const Command* row = find_command("compress_start");
    ASSERT_NE(row, nullptr);
    struct Case {
        json args;
        std::string refusal;
    };
    // A null for the options and a missing key are told apart: the first reaches the record's
    // reader, the second is reported as a required key that is not there. Either way the message
    // starts with the argument and the command.
    const std::vector<Case> cases = {
        {{{"paths", {"/a"}}, {"opts", {{"length", 20.5}}}},
         "invalid args `opts` for command `compress_start`: invalid type: number 20.5, expected u64"},
        {{{"paths", {"/a"}}, {"opts", nullptr}},
         "invalid args `opts` for command `compress_start`: invalid type: null, expected struct CompressOpts"},
        {{{"paths", {"/a"}}},
         "invalid args `opts` for command `compress_start`: command compress_start missing required key opts"},
        {{{"paths", {"/a"}}, {"opts", json::array({nullptr})}},
         "invalid args `opts` for command `compress_start`: invalid length 1, expected struct CompressOpts with 13 "
         "elements"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto record = row->make_record();
        // The word "(read)" stands for no refusal, so a call that is wrongly accepted fails with a
        // readable difference.
        EXPECT_EQ(parse_args(row->name, row->fields, c.args, record.get()).value_or("(read)"), c.refusal);
    }
}

// The keys are the record's 13 fields less the password. They are in alphabetical order, and an
// unset field is kept as null, not left out.
TEST_F(CompressStart, TheReplayKeepsTwelveSortedKeysAndNeverThePassword) {
    json value = {{"mode", "manual"},
                  {"manual_password", "Zebra-secret-91"},
                  {"level", {{"max", nullptr}}},
                  {"out_dir", "/o"},
                  {"purge", false}};
    auto opts = opts_read<CompressOpts>(value);
    ASSERT_TRUE(opts.ok());
    // The level was given as {"max":null} and is stored in the short form, "max".
    EXPECT_EQ(json_text(opts_replay_json(*opts)),
              R"({"exclude_lookalikes":null,"length":null,"level":"max","mode":"manual","name_template":null,)"
              R"("note":null,"out_dir":"/o","output":null,"purge":false,"stamp":null,"symbols":null,"verify":null})");
    // The PDF record keeps 16 of its 17 fields in the same way. The length of 9 is kept as it was
    // asked for, without a check against any limit at this stage.
    json pdf = {{"mode", "fixed"}, {"manual_password", "Zebra-secret-91"}, {"no_copy", true}, {"length", 9}};
    auto pdf_opts = opts_read<PdfOpts>(pdf);
    ASSERT_TRUE(pdf_opts.ok());
    EXPECT_EQ(json_text(opts_replay_json(*pdf_opts)),
              R"({"accept_pdfa":null,"accept_xfa":null,"exclude_lookalikes":null,"length":9,"mode":"fixed",)"
              R"("name_template":null,"no_copy":true,"no_modify":null,"no_print":null,"note":null,"out_dir":null,)"
              R"("purge":null,"restrict_only":null,"stamp":null,"symbols":null,"verify":null})");
    // What the restart reads back is the request again, less the password.
    json stored = json::parse(json_text(opts_replay_json(*opts)));
    // The stored nulls read back as unset fields, so only the four given values are listed. The
    // mode is still manual, but the password that belongs to it is gone.
    auto again = opts_read<CompressOpts>(stored);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(described(*again), "mode=manual out_dir='/o' level=max purge=false");
}

// ---- Resolution ----

CompressOpts opts_of(json value) {
    // Takes the JSON by value, since the reader changes it. The check is not a fatal one, as those
    // can only be used in functions that return nothing; a failed read is recorded and the test
    // goes on with an empty record.
    auto opts = opts_read<CompressOpts>(value);
    EXPECT_TRUE(opts.ok());
    return opts.ok() ? std::move(*opts) : CompressOpts{};
}

// Runs the steps of a start in their order: JSON to options, options to a request, and the request
// resolved against the settings with the first input path.
CompressPlan plan_of(const Settings& settings, const std::string& first, const json& opts) {
    return compress_plan(settings, first, compress_request_of(opts_of(opts)));
}

// Puts the target into one line of text. An empty name template leaves the space at the end, so
// "folder /home/a " in the table is meant that way.
std::string target_text(const CompressPlan& plan) {
    if (const auto* exact = std::get_if<OutputExact>(&plan.target))
        return "exact " + exact->path.string();
    const auto& folder = std::get<OutputFolder>(plan.target);
    return "folder " + folder.folder.string() + " " + folder.name_template;
}

TEST_F(CompressStart, TheRequestResolvesAgainstTheSettings) {
    // The settings differ only in what their cases need. folder_set is copied from folder_unset
    // after its location has been changed, so it adds just the folder.
    Settings beside = settings_default();
    Settings folder_unset = settings_default();
    folder_unset.output.location = OutputLocation::folder;
    Settings folder_set = folder_unset;
    folder_set.output.folder = "/srv/out";
    Settings asked = settings_default();
    asked.output.location = OutputLocation::ask;
    Settings chosen = settings_default();
    // The values are the mode, the length, the symbols and the exclusion of lookalikes. They
    // differ from the defaults in the last three and come out as "random 32 1 0" below.
    chosen.password = {PasswordMode::random, 32, true, false};
    chosen.compression = Compression::max;
    chosen.verify = false;
    chosen.stamp_uuid = false;
    chosen.output.name_template = "{name}-{date}";

    // The settings are held by pointer, so the objects above must outlive the table. The rest is
    // one line of words in the order given beside it, built the same way in the loop.
    struct Case {
        std::string what;
        const Settings* settings;
        std::string first;
        json opts;
        std::string target;
        std::string rest; // mode length symbols exclude verify stamp level
    };
    const std::string defaults = "random 20 0 1 verify stamp fast";
    // For the folder, a non-empty out_dir comes first, then the folder set in the settings, then
    // the input's own folder, or "." for a bare file name. An exact output goes before all of
    // them. Empty paths count as absent, but an empty name template is passed on as it is. Purge
    // turns verification on even where both the request and the settings say no.
    const std::vector<Case> cases = {
        {"beside the input", &beside, "/home/a/b.txt", json::object(), "folder /home/a {date}-{time}_{name}_{hash}",
         defaults},
        {"folder location without a folder", &folder_unset, "/home/a/b.txt", json::object(),
         "folder /home/a {date}-{time}_{name}_{hash}", defaults},
        {"folder location with one", &folder_set, "/home/a/b.txt", json::object(),
         "folder /srv/out {date}-{time}_{name}_{hash}", defaults},
        {"ask goes beside", &asked, "/home/a/b.txt", json::object(), "folder /home/a {date}-{time}_{name}_{hash}",
         defaults},
        {"no parent", &beside, "b.txt", json::object(), "folder . {date}-{time}_{name}_{hash}", defaults},
        {"empty out_dir counts as absent",
         &folder_set,
         "/home/a/b.txt",
         {{"out_dir", ""}},
         "folder /srv/out {date}-{time}_{name}_{hash}",
         defaults},
        {"out_dir given",
         &folder_set,
         "/home/a/b.txt",
         {{"out_dir", "/x"}},
         "folder /x {date}-{time}_{name}_{hash}",
         defaults},
        {"empty template passed on", &beside, "/home/a/b.txt", {{"name_template", ""}}, "folder /home/a ", defaults},
        {"empty output counts as absent",
         &beside,
         "/home/a/b.txt",
         {{"output", ""}},
         "folder /home/a {date}-{time}_{name}_{hash}",
         defaults},
        {"exact output",
         &beside,
         "/home/a/b.txt",
         {{"output", "/t/a.zip"}, {"out_dir", "/x"}},
         "exact /t/a.zip",
         defaults},
        {"purge forces verify",
         &chosen,
         "/home/a/b.txt",
         {{"purge", true}, {"verify", false}},
         "folder /home/a {name}-{date}",
         "random 32 1 0 verify nostamp max"},
        {"the settings' values", &chosen, "/home/a/b.txt", json::object(), "folder /home/a {name}-{date}",
         "random 32 1 0 noverify nostamp max"},
        {"the request over the settings",
         &chosen,
         "/home/a/b.txt",
         {{"mode", "manual"},
          {"length", 9},
          {"symbols", false},
          {"exclude_lookalikes", true},
          {"verify", true},
          {"stamp", true},
          {"level", "store"}},
         "folder /home/a {name}-{date}",
         "manual 9 0 1 verify stamp store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CompressPlan plan = plan_of(*c.settings, c.first, c.opts);
        EXPECT_EQ(target_text(plan), c.target);
        // The generator's values are filled in whatever the mode is: the case with mode manual
        // still expects its length of 9 here.
        const PasswordOptions& g = plan.generator;
        const std::string rest = std::string(password_mode_name(plan.mode)) + " " + std::to_string(g.length) + " " +
                                 (g.symbols ? "1" : "0") + " " + (g.exclude_lookalikes ? "1" : "0") +
                                 (plan.verify ? " verify" : " noverify") + (plan.stamp ? " stamp " : " nostamp ") +
                                 std::string(settings_enum_name(plan.level));
        EXPECT_EQ(rest, c.rest);
    }
}

// The password comes in as a separate pointer beside the plan, and the mode decides whether it is
// used: manual and fixed take it, random and none leave it alone.
TEST_F(CompressStart, TheCoreRequestTakesThePasswordNotePurgeAndPlan) {
    auto plan = [](const json& opts) { return plan_of(settings_default(), "/home/a/b.txt", opts); };
    const SecretString typed("Typed-pw-5");
    const SecretString stored("Stored-default-7");

    auto manual = compress_plan_options(plan({{"mode", "manual"}, {"manual_password", "Typed-pw-5"}}), &typed);
    ASSERT_TRUE(std::holds_alternative<ManualPassword>(manual.password));
    EXPECT_EQ(std::get<ManualPassword>(manual.password).password.view(), "Typed-pw-5");

    // A manual mode without a password gives an empty one here and no error.
    auto manual_missing = compress_plan_options(plan({{"mode", "manual"}}), nullptr);
    EXPECT_EQ(std::get<ManualPassword>(manual_missing.password).password.view(), "");

    // The fixed mode ends up as a manual password too, filled from the stored one, so what follows
    // does not tell the two apart.
    auto fixed = compress_plan_options(plan({{"mode", "fixed"}}), &stored);
    EXPECT_EQ(std::get<ManualPassword>(fixed.password).password.view(), "Stored-default-7");

    // A password is handed in here as well, but the random mode ignores it and passes on the
    // generator's options.
    auto random = compress_plan_options(plan({{"mode", "random"}, {"length", 30}, {"symbols", true}}), &stored);
    ASSERT_TRUE(std::holds_alternative<GeneratePassword>(random.password));
    EXPECT_EQ(std::get<GeneratePassword>(random.password).options.length, 30u);
    EXPECT_TRUE(std::get<GeneratePassword>(random.password).options.symbols);

    // The request says no to verification, yet the result verifies, because purge is set.
    const json rest = {{"mode", "none"}, {"note", "for Ann"}, {"purge", true}, {"verify", false}, {"level", "max"}};
    auto none = compress_plan_options(plan(rest), &stored);
    EXPECT_TRUE(std::holds_alternative<NoPassword>(none.password));
    EXPECT_EQ(none.note, "for Ann");
    EXPECT_TRUE(none.purge);
    EXPECT_TRUE(none.verify);
    EXPECT_EQ(none.level, Compression::max);
    EXPECT_EQ(std::get<OutputFolder>(none.output).folder, "/home/a");
}

// The folder is opened only when the setting allows it and the plan writes to a folder other than
// the input's own.
TEST_F(CompressStart, TheResultIsShownOnlyWhenItLandsAwayFromTheInput) {
    Settings on = settings_default();
    Settings off = settings_default();
    off.output.open_folder = false;
    // The plan is made from the same settings and the same first path that are then handed to the
    // check, so both see one and the same input folder.
    auto open = [](const Settings& s, const json& opts, const std::string& first) {
        return compress_open_when_done(s, plan_of(s, first, opts), first);
    };
    EXPECT_FALSE(open(on, json::object(), "/home/a/b.txt"));
    EXPECT_TRUE(open(on, {{"out_dir", "/elsewhere"}}, "/home/a/b.txt"));
    // Naming the input's own folder is the same as naming none: the paths are compared, not
    // whether out_dir was given.
    EXPECT_FALSE(open(on, {{"out_dir", "/home/a"}}, "/home/a/b.txt"));
    EXPECT_FALSE(open(off, {{"out_dir", "/elsewhere"}}, "/home/a/b.txt"));
    // An exact output file does not open its folder, even when it lies elsewhere.
    EXPECT_FALSE(open(on, {{"output", "/elsewhere/x.zip"}}, "/home/a/b.txt"));
}

TEST_F(PdfProtectStart, TheRequestResolvesAgainstThePdfSettings) {
    // The values are chosen to differ from each other, so a check can tell whether a result came
    // from the shared password settings, the PDF settings or the request.
    Settings s = settings_default();
    s.pdf.password_mode = PdfPasswordMode::ask;
    s.password.length = 12;
    s.password.symbols = true;
    s.pdf.length = 18; // not offered on the settings page: the shared length above holds
    s.pdf.verify = false;
    s.pdf.stamp_uuid = false;
    s.pdf.restrictions = {true, false, true};
    s.pdf.output.location = OutputLocation::folder;
    s.pdf.output.folder = "/srv/pdf";
    const SecretString stored("Stored-pdf-8");
    const SecretString typed("Typed-9");
    // The fallback value only lets the lambda return after a failed read, which the check before
    // it has already recorded.
    auto request = [](json value) {
        auto opts = opts_read<PdfOpts>(value);
        EXPECT_TRUE(opts.ok());
        return opts.ok() ? pdf_request_of(*opts) : PdfRequest{};
    };
    // The password is absent unless a test hands one in, and the input path is the same for every
    // call.
    auto resolve = [&](json value, const SecretString* password = nullptr) {
        return pdf_request_options(s, "/docs/a.pdf", request(std::move(value)), password);
    };

    const auto fallback = resolve(json::object());
    ASSERT_TRUE(std::holds_alternative<GeneratePassword>(fallback.password)) << "ask generates one";
    // 12 is the shared length and 18 the PDF one, so this shows which of the two was read.
    EXPECT_EQ(std::get<GeneratePassword>(fallback.password).options.length, 12u);
    EXPECT_TRUE(std::get<GeneratePassword>(fallback.password).options.symbols);
    EXPECT_EQ(std::get<GeneratePassword>(resolve({{"length", 30}}).password).options.length, 30u)
        << "the request's own length wins";
    EXPECT_EQ(std::get<PdfOutputFolder>(fallback.output).dir, "/srv/pdf");
    EXPECT_EQ(std::get<PdfOutputFolder>(fallback.output).name_template, "{name}_暗号化");
    EXPECT_EQ(fallback.restrictions, (PdfRestrictions{true, false, true}));
    EXPECT_FALSE(fallback.verify);
    EXPECT_FALSE(fallback.stamp);
    EXPECT_FALSE(fallback.purge);
    EXPECT_EQ(fallback.input, "/docs/a.pdf");

    // restrict_only wins over the mode: a random password was asked for, but none is made.
    EXPECT_TRUE(std::holds_alternative<NoPassword>(resolve({{"mode", "random"}, {"restrict_only", true}}).password));
    EXPECT_EQ(pdf_request_mode(s, request({{"mode", "fixed"}, {"restrict_only", true}})), PdfPasswordMode::none)
        << "only restrictions read no password";
    // The mode itself still reads "ask", though resolving the options turns it into a generated
    // password. A caller that wants to ask must therefore look at the mode before it resolves.
    EXPECT_EQ(pdf_request_mode(s, request(json::object())), PdfPasswordMode::ask);
    // A password that is handed in is dropped when the mode is none.
    EXPECT_TRUE(std::holds_alternative<NoPassword>(resolve({{"mode", "none"}}, &typed).password));
    // As with compress, a manual mode without a password gives an empty one and no error.
    EXPECT_EQ(std::get<ManualPassword>(resolve({{"mode", "manual"}}).password).password.view(), "");
    EXPECT_EQ(std::get<ManualPassword>(resolve({{"mode", "fixed"}}, &stored).password).password.view(),
              "Stored-pdf-8");
    EXPECT_EQ(std::get<ManualPassword>(resolve({{"mode", "manual"}, {"manual_password", "Typed-9"}}, &typed).password)
                  .password.view(),
              "Typed-9");

    // Mixes empty, given and missing fields in one request, to show that each is resolved by
    // itself.
    const auto given = resolve({{"out_dir", ""},
                                {"name_template", ""},
                                {"purge", true},
                                {"verify", false},
                                {"no_print", false},
                                {"no_copy", true},
                                {"stamp", true},
                                {"note", "n"},
                                {"accept_xfa", true}});
    EXPECT_EQ(std::get<PdfOutputFolder>(given.output).dir, "/srv/pdf") << "an empty folder counts as absent";
    EXPECT_EQ(std::get<PdfOutputFolder>(given.output).name_template, "");
    EXPECT_TRUE(given.verify) << "purging verifies";
    EXPECT_TRUE(given.purge);
    // The restrictions are merged one by one. The settings hold true, false, true; the request
    // turns printing to false and copying to true, and says nothing on changes, which stay true.
    EXPECT_EQ(given.restrictions, (PdfRestrictions{false, true, true}));
    EXPECT_TRUE(given.stamp);
    EXPECT_EQ(given.note, "n");
    EXPECT_TRUE(given.accept_xfa);
    EXPECT_FALSE(given.accept_pdfa);

    // The command line's request leaves verification to the settings, purge or not; an exact file
    // takes the place of the folder.
    PdfRequest cli = request({{"purge", true}});
    // Requests read from JSON have this flag on, as the purge above shows. With it off, the
    // settings' false for verification holds, and the purge is still carried out.
    cli.purge_verifies = false;
    cli.output = "/t/x.pdf";
    const auto from_cli = pdf_request_options(s, "/docs/a.pdf", cli, nullptr);
    EXPECT_FALSE(from_cli.verify);
    EXPECT_TRUE(from_cli.purge);
    EXPECT_EQ(std::get<PdfOutputFile>(from_cli.output).path, "/t/x.pdf");

    // By default the PDF is written beside its input. A bare file name has no folder part, so the
    // result is "." and not an empty path.
    Settings beside = settings_default();
    EXPECT_EQ(std::get<PdfOutputFolder>(pdf_request_options(beside, "a.pdf", PdfRequest{}, nullptr).output).dir, ".");
}

} // namespace
} // namespace kesra::app
