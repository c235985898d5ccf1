/*
 * Checks how a sample of bytes is recognised as text and which kind of text it then is. The work
 * has two steps: decode_text_sample picks an encoding and gives UTF-8 text, and detect_text_kind
 * judges such text together with an optional file extension. The tests drive the two steps apart,
 * through helpers that turn a result into a name, so that a table row can state its answer as
 * plain text. A flag in both tables says whether the sample is the whole input or was cut, since
 * the same bytes can be refused in one case and accepted in the other.
 */
#include "kesra/text_kind.hpp"

#include <gtest/gtest.h>

#include "support/ident_fixtures.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

// Nullopt stands for bytes that are not taken as text, so a refused sample compares directly with
// a row's empty `encoding`.
std::optional<std::string_view> encoding_of(std::string_view bytes, bool complete) {
    const auto d = decode_text_sample(bytes, complete);
    return d ? std::optional(text_encoding_name(d->encoding)) : std::nullopt;
}

// Takes text that is already decoded. A null result becomes "none", so a refusal can stand in the
// same column as the ids; with `ext` left out the content alone must decide.
std::string_view kind_of(std::string_view text, bool complete = true, std::optional<std::string_view> ext = std::nullopt) {
    const TextKind* k = detect_text_kind(text, complete, ext);
    return k ? k->id : "none";
}

// Shift_JIS: 82 A0 is a hiragana letter, B1 a half-width katakana.
std::string sjis_padded(std::string_view japanese, std::size_t size) {
    std::string s(japanese);
    // The filling is ASCII, so the length grows while the number of Japanese characters stays. One
    // pair is refused in 100 bytes but accepted in 300, and two pairs are enough in 20.
    s.resize(size, 'a');
    return s;
}

} // namespace

// Control characters other than tab, form feed and line ends refuse a sample, whichever encoding
// is tried: 0B in ASCII and in Shift_JIS, C2 85 in UTF-8, 07 00 in UTF-16LE.
TEST(TextKind, Encodings) {
    // For Shift_JIS the half-width katakana must not outnumber the two-byte pairs: two pairs with
    // two B1 bytes pass, two pairs with three are refused.
    const struct {
        // A std::string, because a sample may hold a NUL: the row with one gives its length, 8, as
        // a bare literal would end after "nul".
        std::string bytes;
        // When false, an unfinished character at the very end is left out before the encoding is
        // named: abc E3 81 leaves only abc, hence ASCII and not UTF-8.
        bool complete;
        std::optional<std::string_view> encoding;
    } cases[] = {
        {"plain words", true, "ASCII"},
        {"\xEF\xBB\xBFplain words", true, "UTF-8 (BOM)"},
        {"caf\xC3\xA9", true, "UTF-8"},
        {"", true, "ASCII"},
        {"tab\tform\ffeed\r\n", true, "ASCII"},
        {"vertical\vtab", true, std::nullopt},
        {std::string("nul\0byte", 8), true, std::nullopt},
        {"c1 \xC2\x85 control", true, std::nullopt},
        {"del \x7F", true, std::nullopt},
        // A three-byte character cut by the end of the sample.
        {"abc\xE3\x81", false, "ASCII"},
        {"caf\xC3\xA9\xE3\x81", false, "UTF-8"},
        // ... is a fault when the sample is the whole file; two bytes are no Shift_JIS text either.
        {"abc\xE3\x81", true, std::nullopt},
        // A fault before the end is no cut character.
        {"ab\xE3\x81zz", false, std::nullopt},
        {"ab\xE0\x80", false, std::nullopt}, // an overlong form is no cut character
        {"ab\xED\xA0", false, std::nullopt}, // nor is a surrogate
        {"ab\xF0\x9F\x98", false, "ASCII"},
        {hex("FF FE 41 00 42 00"), true, "UTF-16LE (BOM)"},
        {hex("FE FF 00 41 00 42"), true, "UTF-16BE (BOM)"},
        {hex("FF FE 41 00 42"), true, std::nullopt},
        {hex("FF FE 41 00 42"), false, "UTF-16LE (BOM)"},
        {hex("FF FE 3D D8 00 DE"), true, "UTF-16LE (BOM)"}, // a surrogate pair
        {hex("FF FE 00 DE 41 00"), true, std::nullopt},      // a lone low surrogate
        {hex("FF FE 3D D8 41 00"), true, std::nullopt},      // a high one without its low one
        {hex("FF FE 41 00 3D D8"), true, std::nullopt},
        {hex("FF FE 41 00 3D D8"), false, "UTF-16LE (BOM)"}, // ... cut by the end of the sample
        {hex("FF FE 07 00"), true, std::nullopt},            // a control character
        {sjis_padded("\x82\xA0\x82\xA2", 20), true, "Shift_JIS"},
        {sjis_padded("\x82\xA0", 100), true, std::nullopt},
        {sjis_padded("\x82\xA0", 300), true, "Shift_JIS"},
        {sjis_padded("\x82\xA0\xB1\xB1", 300), true, std::nullopt}, // katakana outnumber the pair
        {sjis_padded("\x82\xA0\x82\xA2\xB1\xB1", 20), true, "Shift_JIS"},
        {sjis_padded("\x82\xA0\x82\xA2\xB1\xB1\xB1", 20), true, std::nullopt},
        {"\x82\xA0\x82\xA2\x82", true, std::nullopt}, // a lead byte at the end of the file
        {"\x82\xA0\x82\xA2\x82", false, "Shift_JIS"},
        {"\x82\xA0\x82\x0A", true, std::nullopt}, // a bad trail byte
        {"\x82\xA0\x82\xA2\x80", true, std::nullopt},
        {"\x82\xA0\x82\xA2\v", true, std::nullopt},
        {hex("00 01 02 FF"), true, std::nullopt},
    };
    // The flag is printed as well because some bytes stand in two rows with different answers,
    // such as abc E3 81.
    for (const auto& c : cases)
        EXPECT_EQ(encoding_of(c.bytes, c.complete), c.encoding) << testing::PrintToString(c.bytes) << " " << c.complete;
}

// Shift_JIS letters are not translated: 82 A0 and 82 A2 both read as U+3000 and B1 as U+FF61, so
// kind detection can rely on the ASCII part only.
TEST(TextKind, DecodedTextReadsAsUtf8) {
    // D83D DE00 is one character: 3D shifted left by ten bits, plus 200, plus 10000 (all hex)
    // gives 1F600, four bytes in UTF-8. The byte order mark is not part of the text.
    EXPECT_EQ(decode_text_sample(hex("FF FE 3D D8 00 DE 41 00"), true)->text, "\xF0\x9F\x98\x80" "A");
    EXPECT_EQ(decode_text_sample("abc\xE3\x81", false)->text, "abc");
    EXPECT_EQ(decode_text_sample("\xEF\xBB\xBFhi", true)->text, "hi");
    // Shift_JIS keeps ASCII and writes placeholders.
    EXPECT_EQ(decode_text_sample("a\x82\xA0\xB1" "b\x82\xA2", true)->text,
              "a\xE3\x80\x80\xEF\xBD\xA1" "b\xE3\x80\x80");
}

// Weak signs need more proof when no extension backs them: two rows of two comma-separated fields
// are "none" for "txt", a third row or a third column makes them csv, and with the extension "csv"
// a single row will do. Mail is alike: From and To alone give "none", a Subject beside them makes
// an email_message.
TEST(TextKind, Kinds) {
    const struct {
        std::string text;
        // When false, unfinished JSON may pass: `[1, 2` is json as a cut sample and "none" as a
        // whole one. An opening brace followed by just a space is still too little.
        bool complete;
        // Written without a dot. It opens the keyword kinds, so one Write-Host line is
        // powershell_script with "ps1" and "none" with "txt", but it does not overrule a clear
        // sign: a leading `---` is yaml even with "txt".
        std::optional<std::string_view> ext;
        std::string_view kind;
    } cases[] = {
        {"[InternetShortcut]\r\nURL=https://example.com/\r\n", true, "url", "internet_shortcut"},
        {"\n  [internetshortcut]\n", true, std::nullopt, "internet_shortcut"},
        {"; c\n[DEFAULT]\nBASEURL=x\n[InternetShortcut]\n  Url = https://e.org\n", true, std::nullopt, "internet_shortcut"},
        {"[Other]\nurl=x\n", true, std::nullopt, "ini"},
        {"REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n", true, std::nullopt, "registry_script"},
        {"Windows Registry Editor Version 5.00\r\n", true, std::nullopt, "registry_script"},
        {"regedit4\n\n[HKEY_CURRENT_USER\\Software]\n", true, std::nullopt, "none"},
        {"<html><head><HTA:APPLICATION ID=\"x\"></head></html>", true, std::nullopt, "html_application"},
        {"<?xml version=\"1.0\"?>\n<job id=\"a\"><script language=\"VBScript\">x</script></job>", true, std::nullopt,
         "windows_script_file"},
        {"<package><job><script/></job></package>", true, std::nullopt, "windows_script_file"},
        {"  <!DOCTYPE html><p>hi", true, std::nullopt, "hypertext_markup_language"},
        {"<html>", true, std::nullopt, "hypertext_markup_language"},
        {"<body><html></html>", true, std::nullopt, "hypertext_markup_language"},
        {"<body><html>", true, std::nullopt, "none"},
        {"{\"a\": [1, 2, {\"b\": null}]}\n", true, std::nullopt, "json"},
        {" [1, 2", false, std::nullopt, "json"},
        {"[1, 2", true, std::nullopt, "none"},
        {"[ x", false, std::nullopt, "none"},
        {"{ ", false, std::nullopt, "none"},
        {"{ \"k", false, std::nullopt, "json"},
        {"{}{}", true, std::nullopt, "none"},
        {"From alice@example.com Mon Jan  1 00:00:00 2024\nFrom: a\nTo: b\n\nbody\n", true, std::nullopt, "mbox"},
        {"From: a\nTo: b\nSubject: c\n\nbody\n", true, std::nullopt, "email_message"},
        {"From: a\nTo: b\n\nbody\n", true, std::nullopt, "none"},
        {"Received: x\n\tcontinued\nFrom: a\nX-Mailer: m\nTo: b\nSubject: c\n", true, std::nullopt, "email_message"},
        {"From: a\nnot a header\nTo: b\nSubject: c\n", true, std::nullopt, "none"},
        {"---\n- item\n", true, std::nullopt, "yaml"},
        {"%YAML 1.2\n---\n", true, std::nullopt, "yaml"},
        {"---\nkey: value\n", true, "txt", "yaml"},
        {"key: value\n", true, "txt", "none"},
        {"# comment\nkey: value\nlist:\n  - a\n", true, "yml", "yaml"},
        {"key: value\na = b\n", true, "yaml", "none"},
        {"[section]\nname=value\n", true, std::nullopt, "ini"},
        {"[section]\nname= value\n", true, std::nullopt, "ini"},
        {"[section]\nname = value\n", true, std::nullopt, "none"},
        {"[section]\n", true, std::nullopt, "none"},
        {"Write-Host hi\n", true, "ps1", "powershell_script"},
        {"Write-Host hi\n", true, "txt", "none"},
        {"Set WshShell = WScript.CreateObject(\"WScript.Shell\")\n", true, "vbs", "vbscript"},
        {"const x = require('fs');\n", true, "js", "javascript"},
        {"# Title\n\ntext\n", true, "md", "markdown"},
        {"see [the docs](https://e.org)\n", true, "markdown", "markdown"},
        {"# Title\n", true, "txt", "none"},
        {"2024-01-02 start\n[2024/01/02 10:00] next\n", true, "log", "log_file"},
        {"[ 12:30 ] a\n12:31 b\n", true, "log", "log_file"},
        {"2024-01-02 start\n", true, "log", "none"},
        {"a\tb\tc\n1\t2\t3\n", true, std::nullopt, "tsv"},
        {"a,b\nc,d\n", true, "txt", "none"},
        {"a,b\nc,d\ne,f\n", true, "txt", "csv"},
        {"a,b\nc,d\n", true, "csv", "csv"},
        {"a,b,c\nd,e,f\n", true, std::nullopt, "csv"},
        {"\"x,y\",b\nc,d\ne,f\n", true, std::nullopt, "csv"},
        {"a,b\n", true, std::nullopt, "none"},
        {"a,b\n", true, "csv", "csv"},
        // The last line of a cut sample does not count.
        {"a,b\nc,d\ne,f\ng", false, std::nullopt, "csv"},
        {"a,b\nc,d\ne,f\ng", true, std::nullopt, "none"},
        {"just words\n", true, std::nullopt, "none"},
        {"   \n\t\n", true, std::nullopt, "none"},
        {"", true, std::nullopt, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kind_of(c.text, c.complete, c.ext), c.kind) << testing::PrintToString(c.text);
}

TEST(TextKind, KeywordsLookOnlyAtTheFirst4096Characters) {
    // The 5,000 spaces are not counted, so 4,101 letters and one space come before the keyword. It
    // starts at offset 4,102, just past the limit.
    const std::string late = std::string(5000, ' ') + "x" + std::string(4100, 'x') + " write-host";
    EXPECT_EQ(kind_of(late, true, "ps1"), "none");
    // Leading white space does not count toward the 4096.
    EXPECT_EQ(kind_of(std::string(5000, '\n') + "Write-Host hi", true, "ps1"), "powershell_script");
}

TEST(TextKind, DeeplyNestedJsonIsNoDanger) {
    // A reader calling itself once per bracket would go 32,000 levels deep here, which could use
    // up the stack.
    const std::string deep = std::string(32'000, '[') + std::string(32'000, ']');
    EXPECT_EQ(kind_of(deep, true), "json");
    // Nothing is closed, so as a whole input this is no JSON; the refusal has to come through at
    // that depth too.
    EXPECT_EQ(kind_of(std::string(65'000, '['), true), "none");
}

TEST(TextKind, TableRows) {
    const auto kinds = text_kinds();
    // Asserted before the rows are reached by index, as kinds[16] would read past the end of a
    // shorter table. A row put in or moved shifts the indexes below. The Kinds test expects the
    // same number of different ids, 17 besides "none".
    ASSERT_EQ(kinds.size(), 17u);
    EXPECT_EQ(kinds[0].id, "internet_shortcut");
    EXPECT_EQ(kinds[0].kind, FileKind::text);
    EXPECT_EQ(kinds[2].mime, "application/hta");
    EXPECT_EQ(kinds[2].kind, FileKind::script);
    EXPECT_EQ(kinds[16].short_name, "CSV");
}
