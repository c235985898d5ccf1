/*
 * Checks the wording of mails about a ledger record: placeholders filled into templates in two
 * languages, byte counts turned into short sizes, and UTC timestamps turned into local minutes.
 * The rendering tests start from one fixed record and compare against literal strings. Where a
 * local time is expected, a scoped guard pins TZ first, so the result does not depend on the
 * machine's zone.
 */
#include "kesra/mail.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "kesra/settings.hpp"
#include "support/env_guard.hpp"

using namespace kesra;
using kesra::test::EnvGuard;

namespace {

LedgerRecord sample_record() {
    LedgerRecord r;
    r.label = "20261031-153000_photos_3fa9c1d2.zip";
    r.zip_size = 1536;
    // 8 + 56 characters give the 64 hex digits of a SHA-256.
    r.sha256 = std::string("3fa9c1d2") + std::string(56, '0');
    r.created_at = "2026-10-31T06:30:00.000000Z";
    r.note = "for Bo";
    return r;
}

// A fixed time zone for the length of one test.
class LocalZone {
public:
    // env_ is set before the body runs, so tzset() already reads the new TZ. POSIX signs count
    // westward: "JST-9" is nine hours ahead of UTC.
    explicit LocalZone(const char* tz) : env_{{"TZ", tz}} { ::tzset(); }

private:
    // Keep this member above env_: members die in reverse order, and swapped, tzset() would reread
    // the test's zone and leave it in force for later tests.
    struct Reset {
        ~Reset() { ::tzset(); }
    } reset_; // destroyed after env_ has put TZ back
    EnvGuard env_;
};

} // namespace

TEST(MailTexts, BuiltInTemplatesInBothLanguagesWithMissingValues) {
    LocalZone zone("JST-9");
    LedgerRecord r = sample_record();
    const auto en = mail_templates_default(Language::En);
    const auto ja = mail_templates_default(Language::Ja);

    EXPECT_EQ(mail_render(en[1].body, r, std::nullopt, Language::En).view(),
              "File name: 20261031-153000_photos_3fa9c1d2.zip\n\nPassword: None");
    EXPECT_EQ(mail_render(ja[1].body, r, std::nullopt, Language::Ja).view(),
              "ファイル名:20261031-153000_photos_3fa9c1d2.zip\n\nパスワード:なし");
    EXPECT_EQ(mail_render(en[1].body, r, std::string_view("s3cret"), Language::En).view(),
              "File name: 20261031-153000_photos_3fa9c1d2.zip\n\nPassword: s3cret");

    // An absent hash or size becomes a dash in both languages, unlike an absent password, which
    // gets a word.
    r.sha256.reset();
    r.zip_size.reset();
    for (Language lang : {Language::En, Language::Ja}) {
        EXPECT_EQ(mail_render("{sha256}|{size}", r, std::nullopt, lang).view(), "\u2014|\u2014");
    }
    EXPECT_EQ(mail_render(ja[0].body, r, std::nullopt, Language::Ja).view(),
              "ファイル名:20261031-153000_photos_3fa9c1d2.zip\n\nハッシュ値:\u2014\n\n"
              "パスワードは別の方法でお知らせします。\n\nKesra-ZIPで作成されました。");
}

TEST(MailTexts, EveryPlaceholderAndTheBracesThatAreNone) {
    LocalZone zone("JST-9");
    const LedgerRecord r = sample_record();
    const std::pair<const char*, const char*> cases[] = {
        {"{name}", "20261031-153000_photos_3fa9c1d2.zip"},
        {"{created}", "2026/10/31 15:30"},
        {"{size}", "1.5 KB"},
        {"{note}!", "for Bo!"},
        {"{Name} {date} { {", "{Name} {date} { {"},
        {"{{name}}", "{20261031-153000_photos_3fa9c1d2.zip}"},
        {"{name", "{name"},
        {"a{password}b", "a{password}b"},
        {"", ""},
        {"line\nbreak", "line\nbreak"},
    };
    for (const auto& [body, want] : cases) {
        // The password here is itself placeholder text and must come out as it stands.
        const auto pw = std::string_view(body) == "a{password}b" ? std::optional<std::string_view>("{password}")
                                                                 : std::optional<std::string_view>();
        EXPECT_EQ(mail_render(body, r, pw, Language::En).view(), want) << body;
    }
    LedgerRecord empty_note = r;
    empty_note.note.clear();
    EXPECT_EQ(mail_render("[{note}]", empty_note, std::nullopt, Language::En).view(), "[]");
}

TEST(MailTexts, SizeTexts) {
    // The unit is chosen before rounding: 1048575 is 1023.999 KB, so it reads "1024 KB", not "1.0
    // MB". The decimal goes by the unrounded value too: 10239 is just under 10 KB and keeps it. TB
    // is the last unit, so larger counts just grow.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10240, "10 KB"},
        {10239, "10.0 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1280, "1.2 KB"}, // exactly 1.25: the half goes to the even digit
        {1024ull * 1024 * 1024 * 5 / 2, "2.5 GB"},
        {1024ull * 1024 * 1024 * 1024 * 1024, "1024 TB"},
        {UINT64_MAX, "16777216 TB"},
    };
    for (const auto& [bytes, want] : cases)
        EXPECT_EQ(mail_size_text(bytes), want) << bytes;
}

TEST(MailTexts, CreationTimesUseTheOffsetInForceNow) {
    const std::time_t now = std::time(nullptr);
    {
        LocalZone zone("JST-9");
        EXPECT_EQ(mail_created_text("2026-10-31T06:30:00.000000Z", now), "2026/10/31 15:30");
        // 20:30:59+02:00 is 18:30:59 UTC, and nine hours more pass midnight; seconds are dropped.
        EXPECT_EQ(mail_created_text("2026-10-31T20:30:59+02:00", now), "2026/11/01 03:30");
        // The leap second is cut off, not carried into 09:00.
        EXPECT_EQ(mail_created_text("2016-12-31T23:59:60Z", now), "2017/01/01 08:59");
    }
    {
        LocalZone zone("UTC0");
        EXPECT_EQ(mail_created_text("2026-10-31T06:30:00z", now), "2026/10/31 06:30");
    }
    // Text that does not parse in full comes back unchanged, so no zone is pinned.
    for (const char* bad :
         {"yesterday", "2026-10-31", "2026-02-30T00:00:00Z", "2026-10-31T06:30:00", "2026-10-31T24:00:00Z",
          "2026-10-31T06:30:00.Z", "2026-10-31T06:30:00+0900", "2026-10-31T06:30:00Zjunk"})
        EXPECT_EQ(mail_created_text(bad, now), bad);
}
