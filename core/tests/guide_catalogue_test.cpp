/*
 * Holds the guide table, which links type ids to a description, programs and an optional caution,
 * to numbers and texts written out by hand. Rows are counted from 1, so inserting, removing or
 * moving a row shifts the numbers in several tests at once. The first test walks the whole table
 * and sends each key back through guide_for_id, while the others look up chosen ids. Guides are
 * compared by address, so ids said to share advice must lead to the very same object.
 */
#include "kesra/guide_catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>

#include "kesra/archive_format.hpp"
#include "kesra/classify.hpp"
#include "kesra/file_signature.hpp"
#include "kesra/text_kind.hpp"

using namespace kesra;

namespace {

// The number counts from 1, so row(216) reads index 215. at() throws past the end, and row(0)
// throws too, because 0 - 1 wraps to the largest size_t.
const GuideRow& row(std::size_t number) {
    return guide_rows().at(number - 1);
}

// Flattens the program list to strings so that one comparison covers the names, their order and
// whether each has a link. The address itself is not compared, only marked with " <url>".
std::vector<std::string> apps(const Guide& g) {
    std::vector<std::string> out;
    for (const App& a : g.windows)
        out.push_back(std::string(a.name.en) + (a.url ? " <url>" : ""));
    return out;
}

// A name that resolves to executable, ole_document or unknown does not count as an archive here,
// so such a key goes on to the detector and literal checks.
bool is_archive_format(std::string_view key) {
    const auto f = archive_format_from_name(key);
    return f && *f != ArchiveFormat::executable && *f != ArchiveFormat::ole_document && *f != ArchiveFormat::unknown;
}

// Literal ids come from three places: the one fixed id below, the text kinds and the extra
// signatures. An id found in none of them makes the counting test fail.
bool is_literal(std::string_view key) {
    if (key == "encrypted_office_document")
        return true;
    for (const TextKind& k : text_kinds())
        if (k.id == key)
            return true;
    for (const ExtraSignature& e : extra_signatures())
        if (e.id == key)
            return true;
    return false;
}

} // namespace

TEST(GuideCatalogue, RowsKeysAndCautionsAreCountedAsListed) {
    const auto& rows = guide_rows();
    ASSERT_EQ(rows.size(), 216u);
    // The set holds views, not copies, so the table must outlive it. It serves to find duplicates
    // and to count the distinct keys.
    std::set<std::string_view> keys;
    // Each key raises one of the first three counters, tried in the order archive, detector,
    // literal. A key known to two families goes to the first, so the expected counts add up: 435 +
    // 20 + 40 = 495 keys.
    std::size_t detector = 0, archive = 0, literal = 0, cautions = 0;
    std::set<std::string_view> caution_texts;
    for (const GuideRow& r : rows) {
        // This must stop the test rather than only record a failure, since the lines below
        // dereference the guide.
        ASSERT_NE(r.guide, nullptr);
        EXPECT_FALSE(r.guide->about.en.empty());
        EXPECT_FALSE(r.guide->about.ja.empty());
        for (const App& a : r.guide->windows) {
            EXPECT_FALSE(a.name.en.empty());
            EXPECT_FALSE(a.name.ja.empty());
            if (a.url) {
                EXPECT_TRUE(a.url->starts_with("https://")) << *a.url;
            }
        }
        if (r.guide->caution) {
            ++cautions;
            caution_texts.insert(r.guide->caution->en);
            EXPECT_FALSE(r.guide->caution->ja.empty());
        }
        for (const std::string_view key : r.keys) {
            // insert().second is false for a key seen before, whether it stood in another row or
            // in the same one.
            EXPECT_TRUE(keys.insert(key).second) << key << " is in two rows";
            EXPECT_EQ(guide_for_id(key), r.guide) << key;
            // Every key is a detector format, an archive format or a literal id, and names one.
            if (is_archive_format(key))
                ++archive;
            else if (signature_format(key))
                ++detector;
            else if (is_literal(key))
                ++literal;
            else
                ADD_FAILURE() << key << " names nothing";
        }
    }
    EXPECT_EQ(keys.size(), 495u);
    EXPECT_EQ(detector, 435u);
    EXPECT_EQ(archive, 20u);
    EXPECT_EQ(literal, 40u);
    // Cautions are counted per row, distinct texts by their English wording: 59 rows share 30
    // texts. A reworded caution on only one of several sharing rows raises the second number.
    EXPECT_EQ(cautions, 59u);
    EXPECT_EQ(caution_texts.size(), 30u);
}

TEST(GuideCatalogue, CautionsStandOnTheirRows) {
    // Maps the start of an English caution to the full list of rows where it stands. A row missing
    // from a list fails as surely as a listed row that lost its caution. The lists name 41 of the
    // 59 rows with a caution; the others are covered only by the counts in the first test.
    const std::map<std::string, std::vector<std::size_t>> rows_by_caution_start = {
        {"SVG can carry scripts.", {5}},
        {"This format can carry macros (programs).", {24, 26, 28, 30, 119}},
        {"This is a program: opening it runs it.", {37, 79, 80, 82, 85, 92, 98, 102, 103, 104}},
        {"It may contain attachments.", {39, 57, 58}},
        {"It may contain personal information", {44, 49, 50, 51, 192}},
        {"This is a script: double-clicking may run it.", {56, 62, 88, 89}},
        {"Installing lets the app run on this PC.", {93, 99, 198}},
        {"Run programs inside the mounted image", {100, 113}},
        {"This is a private key.", {123, 126, 127}},
        {"A web viewer sends the file to an outside server.", {169, 173}},
        {"Scenes in this format can carry scripts", {178, 179}},
        {"Do not go by the extension alone", {216}},
    };
    for (const auto& [start, numbers] : rows_by_caution_start) {
        // Rows are collected in rising order, and vectors compare element by element, so the lists
        // above must be ascending.
        std::vector<std::size_t> found;
        for (std::size_t i = 1; i <= guide_rows().size(); ++i) {
            const auto& c = row(i).guide->caution;
            if (c && c->en.starts_with(start))
                found.push_back(i);
        }
        EXPECT_EQ(found, numbers) << start;
    }
    EXPECT_EQ(
        row(30).guide->caution->ja,
        "マクロ（プログラム）を含められる形式です。送り主が確かなときだけ「コンテンツの有効化」を押してください。");
}

TEST(GuideCatalogue, LookupsByIdExactly) {
    EXPECT_EQ(guide_for_id("zip"), row(96).guide);
    EXPECT_EQ(guide_for_id("gzip"), row(97).guide);
    EXPECT_EQ(guide_for_id("seven_zip_sfx"), row(98).guide);
    ASSERT_NE(guide_for_id("arbitrary_binary_data"), nullptr);
    EXPECT_EQ(guide_for_id("arbitrary_binary_data"), row(216).guide);
    EXPECT_TRUE(row(216).guide->caution);
    EXPECT_EQ(guide_for_id("plain_text"), row(205).guide);
    EXPECT_FALSE(row(205).guide->caution);
    EXPECT_EQ(guide_for_id("empty"), row(215).guide);
    EXPECT_FALSE(row(215).guide->caution);
    // Three script ids are keys of one row and so give one guide.
    EXPECT_EQ(guide_for_id("powershell_script"), row(62).guide);
    EXPECT_EQ(guide_for_id("vbscript"), row(62).guide);
    EXPECT_EQ(guide_for_id("javascript"), row(62).guide);
    // The lookup does not fold case or trim spaces, and an id that is no key gives null, not a
    // fallback guide.
    EXPECT_EQ(guide_for_id("ZIP"), nullptr);
    EXPECT_EQ(guide_for_id("zip "), nullptr);
    EXPECT_EQ(guide_for_id(""), nullptr);
    // Archives reach the catalogue by their archive format ids, not by the detector's names.
    for (const char* id : {"cabinet", "iso9660", "lha", "microsoft_software_installer", "roshal_archive",
                           "tape_archive", "zstandard", "archived_by_robert_jung"})
        EXPECT_EQ(guide_for_id(id), nullptr) << id;
}

TEST(GuideCatalogue, TellingRows) {
    const Guide& archives = *guide_for_id("cab");
    EXPECT_EQ(archives.about.en, "An archive of files. Kesra-ZIP extracts it.");
    EXPECT_EQ(archives.about.ja, "複数のファイルをまとめた圧縮ファイルです。Kesra-ZIP で展開できます。");
    EXPECT_EQ(apps(archives), (std::vector<std::string>{"Kesra-ZIP", "7-Zip <url>"}));
    EXPECT_FALSE(archives.caution);

    EXPECT_EQ(apps(*guide_for_id("msi")), (std::vector<std::string>{"Kesra-ZIP"}));
    EXPECT_EQ(apps(*guide_for_id("iso")),
              (std::vector<std::string>{"File Explorer (right-click → Mount)", "7-Zip <url>"}));
    EXPECT_EQ(guide_for_id("iso")->windows[0].name.ja, "エクスプローラー（右クリック →「マウント」）");
    EXPECT_EQ(apps(*guide_for_id("inno_setup")), (std::vector<std::string>{"innounp <url>"}));
    // An empty program list is a valid answer and differs from an unknown id, for which the lookup
    // gives null.
    EXPECT_TRUE(guide_for_id("wix_burn")->windows.empty());
    EXPECT_EQ(apps(*guide_for_id("encrypted_office_document")),
              (std::vector<std::string>{"Microsoft Word", "Microsoft Excel", "Microsoft PowerPoint"}));
    EXPECT_EQ(apps(*guide_for_id("internet_shortcut")),
              (std::vector<std::string>{"Microsoft Edge", "Notepad (to read it only)"}));
    EXPECT_EQ(apps(*guide_for_id("javascript")),
              (std::vector<std::string>{"Visual Studio Code <url>", "Notepad (to read it only)"}));
    EXPECT_EQ(guide_for_id("portable_executable")->about.ja, "Windows のプログラムです。");
    EXPECT_TRUE(guide_for_id("portable_executable")->windows.empty());
    EXPECT_EQ(guide_for_id("arbitrary_binary_data")->about.en, "What this file is could not be told from its content.");
}

TEST(GuideCatalogue, ConcurrentFirstLookupsAgree) {
    // Each thread writes its own slot, so the slots need no lock. They start as null, which would
    // show a lookup that found nothing.
    const Guide* seen[8] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = guide_for_id("xz"); });
    // The slots may be read only after all threads are joined.
    for (auto& t : threads)
        t.join();
    // The threads asked for xz but are compared with bzip2, so this also checks that both ids
    // share a guide.
    for (const Guide* g : seen)
        EXPECT_EQ(g, guide_for_id("bzip2"));
}
