/*
 * Tests how an output file gets its name, from the template to the file on disk.
 * naming_template_check() judges a template, naming_expand() fills it in from a NameContext and
 * cleans the result, naming_candidate_path() adds number and extension and shortens the name, and
 * naming_free_output_name() moves a finished temporary file to such a path, choosing again when
 * the name is taken meanwhile. photos() supplies the context that many cases start from, so its
 * values recur in the expected names. The tests on taken names work with real files in a temporary
 * folder.
 */
#include "kesra/output_names.hpp"

#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kesra/utf8.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

// 2026-10-31 15:30:00 at +09:00.
NamingTime halloween_tokyo() {
    // tm counts years from 1900 and months from 0, so 9 is October. timegm() reads the fields as
    // UTC; taking off nine hours turns 15:30 local time into the instant 06:30 UTC, and the offset
    // stored beside it leads back to 15:30.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 9;
    tm.tm_mday = 31;
    tm.tm_hour = 15;
    tm.tm_min = 30;
    return {static_cast<std::int64_t>(::timegm(&tm)) - 9 * 3600, 9 * 3600};
}

NameContext photos() {
    NameContext ctx;
    ctx.when = halloween_tokyo();
    ctx.name = "photos";
    // Names show the first eight digits of this hash, 3fa9c1d2, and the first four bytes of the id
    // below as deadbeef.
    ctx.hash = "3fa9c1d2e4b5a6978877665544332211ffeeddccbbaa99887766554433221100";
    ctx.parent = "Pictures";
    ctx.id.bytes = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ctx.count = 3;
    return ctx;
}

// "{name}.zip" for photos() in `folder`.
OutputNameRequest photos_zip_in(const fs::path& folder) {
    OutputNameRequest req;
    req.folder = folder;
    req.name_template = "{name}";
    req.context = photos();
    req.extension = "zip";
    return req;
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t i = 0, n = 0;
    // Counts code points, not bytes. utf8_next() moves i forward, which is what ends the loop.
    while (i < s.size()) {
        (void)utf8_next(s, i);
        ++n;
    }
    return n;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& p) {
    // Unlike the shell command of that name, this replaces the content with "x", by which a test
    // can later recognise the file.
    std::ofstream(p) << "x";
}

} // namespace

TEST(NamingTemplateCheck, AcceptsAndRejectsWithTheFirstReason) {
    struct Case {
        std::string tmpl;
        std::string reason; // empty: passes
    };
    // The limit counts characters, so 360 bytes can pass. A token runs from an opening brace to
    // the next closing one, which makes {{name} one unknown token. Closing braces without a
    // partner are plain text. A tab beside other text is refused with the same reason as the
    // listed signs, while 0x7F passes.
    const Case cases[] = {
        {"", ""},
        {" \t\u3000", ""}, // blank, even with a tab: blank means {name}
        {"{date}-{time}_{name}_{hash}", ""},
        {"{name}_\u6697\u53f7\u5316", ""},
        {std::string(120, 'a'), ""},
        {std::string(121, 'a'), "at most 120 characters"},
        {repeat("\u6697", 120), ""}, // 360 bytes, 120 characters
        {repeat("\u6697", 121), "at most 120 characters"},
        {std::string(121, '|'), "at most 120 characters"}, // length is checked first
        {"a|b", "must not contain / \\ : * ? \" < > |"},
        {"a<b", "must not contain / \\ : * ? \" < > |"},
        {"a\tb{name}", "must not contain / \\ : * ? \" < > |"},
        {"dir/{name}", "must not contain / \\ : * ? \" < > |"},
        {"del\x7F{name}", ""},
        {"}{name}}", ""},
        {"{Name}", "unknown token {Name}"},
        {"{seconds}", "unknown token {seconds}"},
        {"{}", "unknown token {}"},
        {"{{name}", "unknown token {{name}"},
        {"{", "unclosed {"},
        {"{name", "unclosed {"},
        {"{name}{", "unclosed {"},
    };
    for (const Case& c : cases) {
        const Status st = naming_template_check(c.tmpl);
        if (c.reason.empty()) {
            EXPECT_TRUE(st.ok()) << c.tmpl << ": " << st.error().message();
        } else {
            ASSERT_FALSE(st.ok()) << c.tmpl;
            EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
            EXPECT_EQ(st.error().message(), "invalid argument: file name template: " + c.reason) << c.tmpl;
        }
    }
    const char* all[] = {"name", "date",   "time", "datetime", "year",  "month", "day",
                         "hour", "minute", "hash", "id",       "count", "parent"};
    for (const char* t : all)
        EXPECT_TRUE(naming_template_check(std::string("{") + t + "}").ok()) << t;
}

TEST(NamingExpand, EveryToken) {
    const NameContext ctx = photos();
    const std::pair<std::string, std::string> cases[] = {
        {"{name}", "photos"},     {"{date}", "20261031"},
        {"{time}", "153000"},     {"{datetime}", "20261031-153000"},
        {"{year}", "2026"},       {"{month}", "10"},
        {"{day}", "31"},          {"{hour}", "15"},
        {"{minute}", "30"},       {"{hash}", "3fa9c1d2"},
        {"{id}", "deadbeef"},     {"{count}", "3"},
        {"{parent}", "Pictures"}, {"{date}-{time}_{name}_{hash}", "20261031-153000_photos_3fa9c1d2"},
    };
    for (const auto& [tmpl, want] : cases)
        EXPECT_EQ(naming_expand(tmpl, ctx), want) << tmpl;
}

TEST(NamingExpand, TokenValuesFromTheContext) {
    NameContext ctx = photos();
    ctx.hash = "abc";
    ctx.id = Uuid{};
    ctx.count = 1000000;
    ctx.when = {0, 0}; // 1970-01-01 00:00:00 UTC
    EXPECT_EQ(naming_expand("{hash}", ctx), "abc");
    EXPECT_EQ(naming_expand("{id}", ctx), "00000000");
    EXPECT_EQ(naming_expand("{count}", ctx), "1000000");
    EXPECT_EQ(naming_expand("{datetime}", ctx), "19700101-000000");
    ctx.when = {0, -3600}; // the same instant one hour behind UTC
    EXPECT_EQ(naming_expand("{datetime}", ctx), "19691231-230000");
    // 20730 seconds are 05:45:30: {time} shows the odd 30 seconds, while {hour}{minute} leaves
    // them out.
    ctx.when = {0, 5 * 3600 + 45 * 60 + 30}; // offsets keep their seconds
    EXPECT_EQ(naming_expand("{hour}{minute}", ctx), "0545");
    EXPECT_EQ(naming_expand("{time}", ctx), "054530");
}

TEST(NamingExpand, UnformattableDatesBecomeEmpty) {
    NameContext ctx = photos();
    // Adding the offset to the largest 64-bit value would overflow. The tokens become empty and
    // the text between them stays, giving abc.
    ctx.when = {std::numeric_limits<std::int64_t>::max(), 3600};
    EXPECT_EQ(naming_expand("a{date}b{time}c{year}", ctx), "abc");
    ctx.when = {253402300800, 0}; // 10000-01-01: no four-digit year
    // The first three tokens are empty and leave "|||01"; cleaning then turns each bar, though it
    // comes from the template, into an underscore.
    EXPECT_EQ(naming_expand("{year}|{date}|{datetime}|{month}", ctx), "___01");
}

TEST(NamingExpand, LiteralsBracesAndCleaning) {
    NameContext ctx = photos();
    // Expansion refuses nothing: an unknown or unclosed token stays as text. In {{name} the inner
    // brace starts the token and the outer one remains, although naming_template_check() refuses
    // that template. The literal "a\x01" is closed before "b" because the hex escape would
    // otherwise take b as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"{photo}_{name}", "{photo}_photos"},
        {"{name", "{name"},
        {"{{name}", "{photos"},
        {"}{name}{", "}photos{"},
        {"  {name}", "  photos"}, // leading white space survives
        {"   ", "photos"},        // blank means {name}
        {"{name}. . ", "photos"}, // trailing dots and spaces go
        {". {name}", ". photos"}, // leading ones stay
        {"a\x01"
         "b",
         "a_b"},
    };
    for (const auto& [tmpl, want] : cases)
        EXPECT_EQ(naming_expand(tmpl, ctx), want) << tmpl;

    // Each character not allowed in a name becomes one underscore, a device name gets an
    // underscore in front, and a name with nothing left once its trailing dots are cut becomes
    // archive.
    const std::pair<std::string, std::string> names[] = {
        {"a/b:c", "a_b_c"},        {"x", "x"},
        {"CON", "_CON"},           {"nul.backup", "_nul.backup"},
        {"tab\there", "tab_here"}, {"\\*?\"<>|", "_______"},
        {"", "archive"},           {"...", "archive"},
    };
    for (const auto& [name, want] : names) {
        ctx.name = name;
        EXPECT_EQ(naming_expand("{name}", ctx), want) << name;
    }
    ctx.name = "x";
    EXPECT_EQ(naming_expand("{name}..  . ", ctx), "x");
    ctx.name = "";
    // The dot makes this template not blank, so it is expanded as it stands, and cutting trailing
    // dots and spaces leaves nothing. The empty template below means {name}, which is empty here
    // too.
    EXPECT_EQ(naming_expand(" . ", ctx), "archive");
    EXPECT_EQ(naming_expand("", ctx), "archive");
}

TEST(IsReservedDeviceName, WindowsDeviceNames) {
    // What counts is the part up to the first dot, without the white space before that dot and
    // without regard to case. COM and LPT need one digit from 1 to 9 or a superscript 1, 2 or 3
    // after them; 0, 10 and a superscript 4 do not match. White space in front makes it another
    // name.
    const std::pair<std::string, bool> cases[] = {
        {"CON", true},
        {"con.tar", true},
        {"Lpt\u00B9", true},
        {"COM9 ", true},
        {"aux", true},
        {"PRN.txt.gz", true},
        {"conin$", true},
        {"CONOUT$.log", true},
        {"nul\u3000.x", true},
        {"LPT\u00B3", true},
        {"com\u00B2", true},
        {"COM0", false},
        {"COM10", false},
        {"CONSOLE", false},
        {"LPT", false},
        {"COM\u2074", false},
        {" CON", false},
        {"", false},
        {"photos", false},
        {"_CON", false},
        // White space of any length after the name still ends it; anything else makes it longer.
        {"CONOUT$ \u3000\t    .txt", true},
        {"nul          ", true},
        {"CONOUT$ \u3000  x", false},
        {"CONOUT$$", false},
        {"NUL\xFF", false},
        {"\xFF", false},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(is_reserved_device_name(name), want) << name;
}

TEST(NamingCandidatePath, DefaultTemplateInAnEmptyFolder) {
    test::TempDir dir;
    EXPECT_EQ(naming_candidate_path(dir.path(), "{date}-{time}_{name}_{hash}", photos(), "zip"),
              dir / "20261031-153000_photos_3fa9c1d2.zip");
}

TEST(NamingCandidatePath, NumbersPastTakenNames) {
    test::TempDir dir;
    NameContext ctx = photos();
    touch(dir / "photos.zip");
    touch(dir / "photos (2).zip");
    // Numbers start at 2 and stand in front of the extension.
    EXPECT_EQ(naming_candidate_path(dir.path(), "{name}", ctx, "zip"), dir / "photos (3).zip");

    // The dot belongs to the name here: the number goes after .old, not in front of it.
    ctx.name = "archive.old";
    touch(dir / "archive.old.zip");
    EXPECT_EQ(naming_candidate_path(dir.path(), "{name}", ctx, "zip"), dir / "archive.old (2).zip");

    // A folder takes a name as well as a file does.
    fs::create_directory(dir / "report.pdf");
    ctx.name = "report";
    EXPECT_EQ(naming_candidate_path(dir.path(), "{name}", ctx, "pdf"), dir / "report (2).pdf");
}

TEST(NamingCandidatePath, DanglingLinkTakesTheName) {
    test::TempDir dir;
    fs::create_symlink(dir / "nowhere", dir / "photos.zip");
    // fs::exists() follows a link and would call this name free, so the check has to look at the
    // link itself.
    EXPECT_EQ(naming_candidate_path(dir.path(), "{name}", photos(), "zip"), dir / "photos (2).zip");
}

TEST(NamingCandidatePath, AllNumbersTakenGivesTheUnnumberedPath) {
    test::TempDir dir;
    touch(dir / "photos.zip");
    for (int n = 2; n <= 9999; ++n)
        touch(dir / ("photos (" + std::to_string(n) + ").zip"));
    // 9999 is the highest number tried. The path returned here is taken, so a candidate path is no
    // promise that the name is free.
    EXPECT_EQ(naming_candidate_path(dir.path(), "{name}", photos(), "zip"), dir / "photos.zip");
}

TEST(NamingCandidatePath, LongPathsCutTheNameToFit234Units) {
    NameContext ctx = photos();
    ctx.name = std::string(30, 'n');
    // Nothing exists below this folder, so every name is free.
    const auto folder_of = [](std::size_t units) {
        // The fixed part has 19 characters, counting both slashes. units must not be below 19, or
        // the unsigned subtraction wraps.
        return fs::path("/nonexistent-kesra/" + std::string(units - 19, 'f'));
    };

    // 200 + "/" + N + ".zip" <= 234 gives N = 29.
    auto p = naming_candidate_path(folder_of(200), "{name}", ctx, "zip");
    EXPECT_EQ(p.filename(), std::string(29, 'n') + ".zip");
    EXPECT_EQ(p.native().size(), 234u);

    p = naming_candidate_path(folder_of(210), "{name}", ctx, "zip");
    // 210 + 1 + 19 + 4 = 234, again exactly the limit.
    EXPECT_EQ(p.filename(), std::string(19, 'n') + ".zip");

    // Never below 8 characters: the path stays too long.
    p = naming_candidate_path(folder_of(230), "{name}", ctx, "zip");
    EXPECT_EQ(p.filename(), std::string(8, 'n') + ".zip");
    // 230 + 1 + 8 + 4 = 243, nine over the limit.
    EXPECT_EQ(p.native().size(), 243u);

    // Only the name is cut, not the template's own text or other tokens.
    p = naming_candidate_path(folder_of(200), "{date}_{name}_{hash}", ctx, "zip");
    // The fixed parts take 200 + 1 + 9 + 9 + 4 = 223 units, which leaves 11 for the name.
    EXPECT_EQ(p.filename(), "20261031_" + std::string(11, 'n') + "_3fa9c1d2.zip");

    // A name of 8 characters or fewer is never cut.
    ctx.name = "eightchr";
    p = naming_candidate_path(folder_of(230), "{name}", ctx, "zip");
    EXPECT_EQ(p.filename(), "eightchr.zip");

    // Characters beyond U+FFFF count two units: 200 + 1 + 2N + 4 <= 234 gives N = 14.
    ctx.name = repeat("\U0001F600", 30);
    p = naming_candidate_path(folder_of(200), "{name}", ctx, "zip");
    EXPECT_EQ(p.filename(), repeat("\U0001F600", 14) + ".zip");
}

// Linux allows 255 bytes per path component; a Japanese name that fits the unit budget can
// still be longer than that.
TEST(NamingCandidatePath, FileNamesStayWithin255Bytes) {
    test::TempDir dir;
    NameContext ctx = photos();
    ctx.name = repeat("\u5199\u771F", 100); // 200 characters, 600 bytes
    const fs::path p = naming_candidate_path(dir.path(), "{name}_{hash}", ctx, "zip");
    // Behind the name stand the 13 bytes of _3fa9c1d2.zip, which leaves room for at most 80
    // characters of three bytes: 240 + 13 = 253. A long temporary folder may cut the name further,
    // hence a bound and no exact name.
    const std::string file = p.filename().native();
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(utf8_valid(file));
    EXPECT_TRUE(file.ends_with("_3fa9c1d2.zip")) << file; // the name gives way, not the hash
    touch(p);
    ASSERT_TRUE(fs::exists(p));

    // The numbered name fits too.
    const fs::path second = naming_candidate_path(dir.path(), "{name}_{hash}", ctx, "zip");
    EXPECT_NE(second, p);
    EXPECT_LE(second.filename().native().size(), 255u);
    EXPECT_TRUE(utf8_valid(second.filename().native()));
    EXPECT_TRUE(second.filename().native().ends_with(" (2).zip"));
    touch(second);
    EXPECT_TRUE(fs::exists(second));

    // A template whose own text is too long is cut on a character boundary.
    ctx.name = "";
    const fs::path literal = naming_candidate_path(dir.path(), repeat("\u6697", 120), ctx, "pdf");
    EXPECT_LE(literal.filename().native().size(), 255u);
    // 83 characters make 249 bytes, 253 with the extension; one more would give 256.
    EXPECT_EQ(literal.filename(), repeat("\u6697", 83) + ".pdf");
}

TEST(NamingFreeOutputName, MovesTheTemporaryFileToAFreeName) {
    test::TempDir dir;
    const fs::path temp = dir.write(".kesrazip-abc.part", "zip bytes");
    touch(dir / "photos.zip");
    std::vector<fs::path> chosen;
    OutputNameRequest req = photos_zip_in(dir.path());
    req.on_chosen = [&](const fs::path& p) {
        chosen.push_back(p);
        return ok_status();
    };
    auto r = naming_free_output_name(req, temp);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, dir / "photos (2).zip");
    EXPECT_EQ(chosen, std::vector<fs::path>{dir / "photos (2).zip"});
    EXPECT_EQ(read_file(*r), "zip bytes");
    EXPECT_EQ(read_file(dir / "photos.zip"), "x");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(NamingFreeOutputName, BlankTemplateUsesTheFallback) {
    test::TempDir dir;
    const fs::path temp = dir.write("t.part", "pdf");
    OutputNameRequest req;
    req.folder = dir.path();
    req.name_template = "  ";
    // With a fallback set, a blank template means the fallback and not {name}.
    req.fallback_template = "{name}_\u6697\u53f7\u5316";
    req.context = photos();
    req.context.name = "report";
    req.extension = "pdf";
    auto r = naming_free_output_name(req, temp);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, dir / "report_\u6697\u53f7\u5316.pdf");
}

TEST(NamingFreeOutputName, ExactPath) {
    test::TempDir dir;
    OutputNameRequest req = photos_zip_in(dir.path());

    // An exact path is used as it stands, with no template and no number, so a taken name is an
    // error instead of a reason to try the next.
    req.exact = dir / "chosen.zip";
    const fs::path temp1 = dir.write("t1.part", "new");
    auto r = naming_free_output_name(req, temp1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, dir / "chosen.zip");

    // Taken: OUTPUT_EXISTS, the existing file untouched, the temporary file gone.
    const fs::path temp2 = dir.write("t2.part", "newer");
    r = naming_free_output_name(req, temp2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::OutputExists);
    EXPECT_EQ(*r.error().path(), dir / "chosen.zip");
    EXPECT_EQ(read_file(dir / "chosen.zip"), "new");
    EXPECT_FALSE(fs::exists(temp2));

    // A dangling link is not replaced either.
    fs::create_symlink(dir / "nowhere", dir / "link.zip");
    req.exact = dir / "link.zip";
    const fs::path temp3 = dir.write("t3.part", "x");
    r = naming_free_output_name(req, temp3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::OutputExists);
    EXPECT_TRUE(fs::is_symlink(dir / "link.zip"));
    // The move must not go through the link and create its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Another process creates the chosen name between the choice and the move.
TEST(NamingFreeOutputName, NameTakenBeforeTheMoveIsChosenAgain) {
    test::TempDir dir;
    const fs::path temp = dir.write("t.part", "mine");
    std::vector<fs::path> chosen;
    OutputNameRequest req = photos_zip_in(dir.path());
    req.on_chosen = [&](const fs::path& p) {
        chosen.push_back(p);
        // Only the first call takes the name away, so the second choice, (2), holds.
        if (chosen.size() == 1)
            std::ofstream(p) << "theirs";
        return ok_status();
    };
    auto r = naming_free_output_name(req, temp);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, dir / "photos (2).zip");
    // The hook runs again for each new choice, and only the last path it saw became the file. A
    // hook that records names has to cope with that.
    EXPECT_EQ(chosen, (std::vector<fs::path>{dir / "photos.zip", dir / "photos (2).zip"}));
    EXPECT_EQ(read_file(dir / "photos.zip"), "theirs");
    EXPECT_EQ(read_file(dir / "photos (2).zip"), "mine");
}

TEST(NamingFreeOutputName, GivesUpAfterEightTakenNames) {
    test::TempDir dir;
    const fs::path temp = dir.write("t.part", "mine");
    int calls = 0;
    OutputNameRequest req = photos_zip_in(dir.path());
    req.on_chosen = [&](const fs::path& p) {
        ++calls;
        // Takes every name it is told, so each move fails: photos.zip first, then (2) to (8),
        // eight in all.
        std::ofstream(p) << "theirs";
        return ok_status();
    };
    auto r = naming_free_output_name(req, temp);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "internal error: could not find a free output file name");
    EXPECT_EQ(calls, 8);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(read_file(dir / "photos (8).zip"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "photos (9).zip"));
}

TEST(NamingFreeOutputName, OtherFailuresAreIoAndRemoveTheTemporaryFile) {
    test::TempDir dir;
    OutputNameRequest req = photos_zip_in(dir / "missing");
    const fs::path temp = dir.write("t.part", "x");
    auto r = naming_free_output_name(req, temp);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    EXPECT_EQ(r.error().cause()->os_error, ENOENT);
    EXPECT_FALSE(fs::exists(temp));

    // A failing hook stops before anything is moved.
    req.folder = dir.path();
    // The hook's error reaches the caller with its own code, Db, not as Io. The temporary file is
    // removed all the same.
    req.on_chosen = [](const fs::path&) -> Status { return CoreError::db("journal full"); };
    const fs::path temp2 = dir.write("t2.part", "x");
    r = naming_free_output_name(req, temp2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Db);
    EXPECT_FALSE(fs::exists(temp2));
    EXPECT_FALSE(fs::exists(dir / "photos.zip"));
}

TEST(OutputFolderForInput, FolderOrBesideTheInput) {
    // The folder is used when the flag is true and its text is not empty; otherwise the input's
    // parent is. A slash at the end of the input does not make /home/a/photos its own parent. With
    // no parent to name, as for x.txt or /, the result is "." and not an empty path.
    const std::optional<fs::path> folder = fs::path("/srv/out");
    EXPECT_EQ(output_folder_for_input(true, folder, "/home/a/x.txt"), "/srv/out");
    // An empty folder text is no folder: the output never goes to the working folder.
    EXPECT_EQ(output_folder_for_input(true, fs::path(""), "/home/a/x.txt"), "/home/a");
    EXPECT_EQ(output_folder_for_input(true, std::nullopt, "/home/a/x.txt"), "/home/a");
    EXPECT_EQ(output_folder_for_input(false, folder, "/home/a/x.txt"), "/home/a");
    EXPECT_EQ(output_folder_for_input(false, std::nullopt, "/home/a/photos/"), "/home/a");
    EXPECT_EQ(output_folder_for_input(false, std::nullopt, "x.txt"), ".");
    EXPECT_EQ(output_folder_for_input(false, std::nullopt, "/"), ".");
    EXPECT_EQ(output_folder_for_input(false, std::nullopt, "/x.txt"), "/");
    EXPECT_EQ(output_folder_for_input(false, std::nullopt, "rel/x.txt"), "rel");
}

TEST(NamingLocalNow, ReadsTheLocalOffset) {
    {
        // POSIX puts the sign the other way round: JST-9 is nine hours ahead of UTC and
        // <-0330>3:30 is three and a half behind. tzset() follows each change of TZ so that the C
        // library takes it in; the last call stands after the blocks, when the guards are gone.
        test::EnvGuard tz{{"TZ", "JST-9"}};
        ::tzset();
        const NamingTime now = naming_local_now();
        EXPECT_EQ(now.utc_offset_seconds, 9 * 3600);
        EXPECT_NEAR(static_cast<double>(now.unix_seconds), static_cast<double>(std::time(nullptr)), 5);
    }
    {
        test::EnvGuard tz{{"TZ", "<-0330>3:30"}};
        ::tzset();
        EXPECT_EQ(naming_local_now().utc_offset_seconds, -(3 * 3600 + 30 * 60));
    }
    {
        test::EnvGuard tz{{"TZ", "UTC0"}};
        ::tzset();
        EXPECT_EQ(naming_local_now().utc_offset_seconds, 0);
    }
    ::tzset();
}

TEST(TextEllipsis, IsOneCharacter) {
    // One code point, U+2026, three bytes in UTF-8, instead of three dots.
    EXPECT_EQ(text_ellipsis(), "\u2026");
    EXPECT_EQ(char_count(text_ellipsis()), 1u);
}
