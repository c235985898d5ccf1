/*
 * Checks the table of container rules and the matcher that runs their byte tests over an entry's
 * content. A rule names files inside a container, and a file may carry signatures made of
 * sequences, whose parts are runs of byte tests with an offset window. The first tests walk the
 * whole table for order, unique ids and consistent fields, then compare chosen rows, fetched by
 * signature id, with values written out by hand. The later ones give single tests, sequences and
 * one real signature small inputs on both sides of their limits. The tests share no changing state
 * and can run in any order.
 */
#include "kesra/container_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/ident_fixtures.hpp"

using namespace kesra;
using namespace kesra::test;

namespace {

// Turns a failed lookup into an exception that names the id, so the tests can chain into the row
// without a null check of their own. The reference points at what container_rule returned, not at
// a copy.
const ContainerRule& rule(std::uint32_t signature_id) {
    const ContainerRule* r = container_rule(signature_id);
    if (!r)
        throw std::runtime_error("no rule " + std::to_string(signature_id));
    return *r;
}

// The tests of one part as bytes, for comparing a part with the registry's sequence.
std::string exact_bytes(const SubSequence& part) {
    // Fits only parts whose tests each accept a single byte value. A bit test or a true range
    // fails the expectations below, yet its lo is still appended, so the string shown in the
    // failure stays readable. ASSERT_EQ is no option here, because it needs a function returning
    // void.
    std::string out;
    for (const ByteTest& t : part.tests) {
        EXPECT_EQ(t.tag, 0);
        EXPECT_EQ(t.lo, t.hi);
        out.push_back(static_cast<char>(t.lo));
    }
    return out;
}

// Copies the list into strings that can be compared with a literal vector. The order is kept and
// counts in the comparison.
std::vector<std::string> supersedes(const ContainerRule& r) {
    return {r.supersedes.begin(), r.supersedes.end()};
}

// Sort key that puts x-fmt before fmt and compares the number as a number. "x-fmt/263" gives {0,
// 263} and "fmt/97" gives {1, 97}, which sorts before "fmt/102", while plain text order would put
// 102 first. What follows the prefix must start with digits, or std::stoi throws.
std::pair<int, int> puid_order(std::string_view puid) {
    const bool x = puid.starts_with("x-fmt/");
    return {x ? 0 : 1, std::stoi(std::string(puid.substr(x ? 6 : 4)))};
}

// The bounds limit where the part may begin, both ends included. They count from the start of the
// content for a first part and from the end of the previous match for a later one.
SubSequence part(std::span<const ByteTest> tests, std::uint32_t lo, std::uint32_t hi) {
    return {tests, lo, hi};
}

} // namespace

TEST(ContainerRules, TableIsOrderedByPuidThenSignatureWithWellFormedRows) {
    const auto rules = container_rules();
    ASSERT_GT(rules.size(), 270u);
    std::set<std::uint32_t> ids;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const ContainerRule& r = rules[i];
        // Ids must be unique over the whole table, not just within one puid, because rows are
        // looked up by signature id alone.
        EXPECT_TRUE(ids.insert(r.signature_id).second) << r.signature_id;
        // For signature 1020 this expects "pronom:fmt/40 (container signature 1020)".
        EXPECT_EQ(r.reference,
                  "pronom:" + std::string(r.puid) + " (container signature " + std::to_string(r.signature_id) + ")");
        EXPECT_GE(r.files.size(), 1u) << r.signature_id;
        EXPECT_LE(r.files.size(), 6u) << r.signature_id;
        // A row has both an id and a kind, or neither.
        EXPECT_EQ(r.id.has_value(), r.kind.has_value()) << r.signature_id;
        EXPECT_FALSE(r.name.empty());
        for (const ContainerFile& f : r.files)
            for (const ContainerSignature& s : f.signatures)
                for (const ByteSequence& q : s.sequences)
                    for (const SubSequence& p : q.parts) {
                        // A part without tests would have no byte to look for. The tag is 0 for a
                        // range from lo to hi and 1 for a bit test.
                        EXPECT_FALSE(p.tests.empty()) << r.signature_id;
                        for (const ByteTest& t : p.tests)
                            EXPECT_LE(t.tag, 1);
                    }
        if (i > 0) {
            const ContainerRule& prev = rules[i - 1];
            const auto a = puid_order(prev.puid), b = puid_order(r.puid);
            // Several rows may share a puid, as 4010 and 4020 do with x-fmt/245; then the
            // signature id must rise. Equal pairs fail too, since both comparisons are strict.
            EXPECT_TRUE(a < b || (a == b && prev.signature_id < r.signature_id)) << prev.puid << " " << r.puid;
        }
    }
    const auto zips = std::count_if(rules.begin(), rules.end(), [](const ContainerRule& r) { return r.zip; });
    // The two exact counts add up to 279 rows, so adding or removing a rule means changing one of
    // them.
    EXPECT_EQ(zips, 116);
    EXPECT_EQ(rules.size() - static_cast<std::size_t>(zips), 163u);
}

TEST(ContainerRules, TheThirtyThreeRowsWithAnIdAndKind) {
    const std::map<std::uint32_t, std::pair<std::string, FileKind>> expected = {
        {2110, {"microsoft_excel_spreadsheet", FileKind::spreadsheet}},
        {2000, {"microsoft_excel_spreadsheet", FileKind::spreadsheet}},
        {2010, {"microsoft_excel_spreadsheet", FileKind::spreadsheet}},
        {2020, {"microsoft_excel_spreadsheet", FileKind::spreadsheet}},
        {1100, {"microsoft_word_document", FileKind::document}},
        {1000, {"microsoft_word_document", FileKind::document}},
        {1020, {"microsoft_word_document", FileKind::document}},
        {1090, {"microsoft_word_document", FileKind::document}},
        {1110, {"microsoft_word_document", FileKind::document}},
        {1105, {"microsoft_word_document", FileKind::document}},
        {3130, {"microsoft_powerpoint_presentation", FileKind::presentation}},
        {3120, {"microsoft_powerpoint_presentation", FileKind::presentation}},
        {3000, {"microsoft_powerpoint_presentation", FileKind::presentation}},
        {13110, {"microsoft_visio_drawing", FileKind::document}},
        {13010, {"microsoft_visio_drawing", FileKind::document}},
        {13000, {"microsoft_visio_drawing", FileKind::document}},
        {13020, {"microsoft_visio_drawing", FileKind::document}},
        {4000, {"microsoft_project_plan", FileKind::document}},
        {4090, {"microsoft_project_plan", FileKind::document}},
        {4010, {"microsoft_project_plan", FileKind::document}},
        {4020, {"microsoft_project_plan", FileKind::document}},
        {4030, {"microsoft_project_plan", FileKind::document}},
        {4040, {"microsoft_project_plan", FileKind::document}},
        {4050, {"microsoft_project_plan", FileKind::document}},
        {4060, {"microsoft_project_plan", FileKind::document}},
        {4070, {"microsoft_project_plan", FileKind::document}},
        {4080, {"microsoft_project_plan", FileKind::document}},
        {5000, {"microsoft_publisher_document", FileKind::document}},
        {5010, {"microsoft_publisher_document", FileKind::document}},
        {5011, {"microsoft_publisher_document", FileKind::document}},
        {5012, {"microsoft_publisher_document", FileKind::document}},
        {5013, {"microsoft_publisher_document", FileKind::document}},
        {5020, {"microsoft_publisher_document", FileKind::document}},
    };
    // Keyed by signature id because puids repeat here. It needs the same keys as the map above:
    // at() throws for an id that is missing.
    const std::map<std::uint32_t, std::string> puids = {
        {2110, "x-fmt/17"},  {2000, "fmt/59"},    {2010, "fmt/61"},    {2020, "fmt/61"},     {1100, "x-fmt/45"},
        {1000, "fmt/39"},    {1020, "fmt/40"},    {1090, "fmt/609"},   {1110, "fmt/754"},    {1105, "fmt/755"},
        {3130, "x-fmt/88"},  {3120, "fmt/125"},   {3000, "fmt/126"},   {13110, "x-fmt/113"}, {13010, "x-fmt/258"},
        {13000, "fmt/442"},  {13020, "fmt/443"},  {4000, "x-fmt/243"}, {4090, "x-fmt/244"},  {4010, "x-fmt/245"},
        {4020, "x-fmt/245"}, {4030, "x-fmt/247"}, {4040, "x-fmt/247"}, {4050, "fmt/440"},    {4060, "fmt/440"},
        {4070, "fmt/725"},   {4080, "fmt/725"},   {5000, "x-fmt/252"}, {5010, "x-fmt/253"},  {5011, "x-fmt/254"},
        {5012, "x-fmt/255"}, {5013, "x-fmt/256"}, {5020, "x-fmt/257"},
    };
    std::size_t with_id = 0;
    for (const ContainerRule& r : container_rules()) {
        const auto it = expected.find(r.signature_id);
        if (it == expected.end()) {
            // This direction catches a row that gained an id without being listed above. Signature
            // 5021, for one, has to stay without an id.
            EXPECT_FALSE(r.id) << r.signature_id;
            continue;
        }
        ++with_id;
        EXPECT_FALSE(r.zip) << r.signature_id;
        EXPECT_EQ(r.puid, puids.at(r.signature_id));
        EXPECT_EQ(r.id, it->second.first) << r.signature_id;
        EXPECT_EQ(r.kind, it->second.second) << r.signature_id;
    }
    // The loop walks the table, so a listed row that vanished from it would go unnoticed without
    // this count.
    EXPECT_EQ(with_id, 33u);
}

TEST(ContainerRules, RowsWrittenOutInFull) {
    // The first four bytes, read little-endian, are 16: the 15 characters of the name plus its
    // closing zero. That zero is added as a one-character string because appending the literal
    // "\0" would add nothing.
    const std::string word8 = hex("10 00 00 00") + "Word.Document.8" + std::string(1, '\0');

    const ContainerRule& word = rule(1020);
    EXPECT_EQ(word.puid, "fmt/40");
    EXPECT_EQ(word.name, "Microsoft Word Document");
    EXPECT_EQ(word.version, "97-2003");
    EXPECT_EQ(supersedes(word), (std::vector<std::string>{"fmt/111", "fmt/609"}));
    // Sizes are asserted before indexing, since an EXPECT would carry on and read past the end.
    ASSERT_EQ(word.files.size(), 2u);
    EXPECT_EQ(word.files[0].path, "WordDocument");
    // No signatures means the row tests no bytes of this entry.
    EXPECT_TRUE(word.files[0].signatures.empty());
    EXPECT_EQ(word.files[1].path, "CompObj");
    ASSERT_EQ(word.files[1].signatures.size(), 1u);
    ASSERT_EQ(word.files[1].signatures[0].sequences.size(), 1u);
    const auto& compobj = word.files[1].signatures[0].sequences[0].parts;
    ASSERT_EQ(compobj.size(), 1u);
    EXPECT_EQ(exact_bytes(compobj[0]), word8);
    EXPECT_EQ(compobj[0].min_offset, 40u);
    EXPECT_EQ(compobj[0].max_offset, 1024u);

    const ContainerRule& tmpl = rule(1100);
    EXPECT_EQ(tmpl.puid, "x-fmt/45");
    EXPECT_EQ(tmpl.name, "Microsoft Word Document Template");
    EXPECT_EQ(supersedes(tmpl), (std::vector<std::string>{"fmt/40", "fmt/111", "fmt/609"}));
    ASSERT_EQ(tmpl.files.size(), 3u);
    EXPECT_EQ(tmpl.files[2].path, "WordDocument");
    const auto& flag = tmpl.files[2].signatures[0].sequences[0].parts;
    ASSERT_EQ(flag.size(), 1u);
    ASSERT_EQ(flag[0].tests.size(), 1u);
    // With tag 1, lo is a bit that must be set, not the value of the byte, so exact_bytes does not
    // fit this part. Equal offsets pin the test to the byte at offset 10.
    EXPECT_EQ(flag[0].tests[0].tag, 1);
    EXPECT_EQ(flag[0].tests[0].lo, 0x01);
    EXPECT_EQ(flag[0].min_offset, 10u);
    EXPECT_EQ(flag[0].max_offset, 10u);

    const ContainerRule& docx = rule(1030);
    EXPECT_TRUE(docx.zip);
    EXPECT_EQ(docx.name, "Microsoft Word for Windows");
    EXPECT_EQ(docx.version, "2007 onwards");
    ASSERT_EQ(docx.files.size(), 1u);
    EXPECT_EQ(docx.files[0].path, "[Content_Types].xml");
    const auto& ct = docx.files[0].signatures[0].sequences[0].parts[0];
    EXPECT_EQ(exact_bytes(ct),
              "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"");
    // One test per byte: 13 for ContentType= with its opening quote, 80 for the media type and 1
    // for the closing quote.
    EXPECT_EQ(ct.tests.size(), 94u);
    EXPECT_EQ(ct.min_offset, 0u);
    EXPECT_EQ(ct.max_offset, 32768u);

    const ContainerRule& epub = rule(14010);
    EXPECT_EQ(epub.puid, "fmt/483");
    EXPECT_EQ(epub.name, "ePub Format");
    EXPECT_EQ(epub.version, "");
    // The list is not sorted (fmt/96 comes after fmt/103), so it must be compared in the table's
    // own order.
    EXPECT_EQ(supersedes(epub), (std::vector<std::string>{"x-fmt/263", "fmt/97", "fmt/98", "fmt/99", "fmt/100",
                                                          "fmt/102", "fmt/103", "fmt/96", "fmt/471"}));
    ASSERT_EQ(epub.files.size(), 1u);
    EXPECT_EQ(epub.files[0].path, "mimetype");
    const auto& mime = epub.files[0].signatures[0].sequences[0].parts[0];
    EXPECT_EQ(exact_bytes(mime), "application/epub+zip");
    EXPECT_EQ(mime.max_offset, 1024u);

    const ContainerRule& apk = rule(101120);
    EXPECT_EQ(apk.puid, "fmt/2041");
    EXPECT_EQ(apk.name, "Android Package File");
    EXPECT_EQ(supersedes(apk), (std::vector<std::string>{"x-fmt/263"}));
    ASSERT_EQ(apk.files.size(), 2u);
    EXPECT_EQ(apk.files[0].path, "classes.dex");
    EXPECT_TRUE(apk.files[0].signatures.empty());
    EXPECT_EQ(apk.files[1].path, "AndroidManifest.xml");
    const auto& manifest = apk.files[1].signatures[0].sequences[0].parts[0];
    EXPECT_EQ(exact_bytes(manifest), hex("03 00 08 00"));
    // Both offsets are zero, so the four bytes have to open the entry.
    EXPECT_EQ(manifest.min_offset, 0u);
    EXPECT_EQ(manifest.max_offset, 0u);

    const ContainerRule& encrypted = rule(16000);
    EXPECT_EQ(encrypted.puid, "fmt/494");
    EXPECT_EQ(encrypted.name, "Microsoft Office Encrypted Document");
    EXPECT_EQ(encrypted.version, "2007 Onwards");
    ASSERT_EQ(encrypted.files.size(), 1u);
    EXPECT_EQ(encrypted.files[0].path, "EncryptedPackage");
    EXPECT_TRUE(encrypted.files[0].signatures.empty());

    const ContainerRule& xlt = rule(2110);
    EXPECT_EQ(xlt.name, "Microsoft Excel Template");
    EXPECT_EQ(supersedes(xlt), (std::vector<std::string>{"fmt/61"}));
    ASSERT_EQ(xlt.files.size(), 1u);
    EXPECT_EQ(xlt.files[0].path, "Workbook");
    const auto& parts = xlt.files[0].signatures[0].sequences[0].parts;
    // The parts chain. The first sits at offset 0 and ends at 2, so the second starts at 6 at the
    // latest and ends by 10, and the third starts no later than 42.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(exact_bytes(parts[0]), hex("09 08"));
    EXPECT_EQ(parts[0].max_offset, 0u);
    EXPECT_EQ(exact_bytes(parts[1]), hex("00 06 05 00"));
    EXPECT_EQ(parts[1].max_offset, 4u);
    EXPECT_EQ(exact_bytes(parts[2]), hex("60 00 00 00 E1 00 02 00 B0 04"));
    EXPECT_EQ(parts[2].max_offset, 32u);
}

TEST(ContainerRules, NamesVersionsAndPrioritiesOfRegistryRows) {
    EXPECT_EQ(rule(6010).name, "OpenDocument Text");
    EXPECT_EQ(rule(6010).version, "1.1");
    EXPECT_EQ(rule(1105).name, "Microsoft Word Document Template (Password Protected)");
    // The list is written out flat: it names x-fmt/45 and also repeats the three puids that row
    // 1100, itself x-fmt/45, supersedes.
    EXPECT_EQ(supersedes(rule(1105)),
              (std::vector<std::string>{"x-fmt/45", "fmt/40", "fmt/111", "fmt/609", "fmt/754"}));
    EXPECT_EQ(rule(1200).name, "DOCX Strict OOXML Document");
    EXPECT_EQ(supersedes(rule(58000)), (std::vector<std::string>{"x-fmt/263", "fmt/1568"}));
    EXPECT_EQ(rule(13000).name, "Microsoft Visio (generic)");
    // A row without a version holds an empty string.
    EXPECT_EQ(rule(13000).version, "");
    EXPECT_EQ(rule(53050).name, "Corel Photo House Image");
}

TEST(ContainerRules, AlternativesBecomeOneSignatureEach) {
    // Publisher 2003 onwards: a right fragment two bytes after 03 00 00 00; Visio picks its version
    // six bytes after the text. Both came in as fragments and stay exact.
    const ContainerRule& pub = rule(5021);
    ASSERT_EQ(pub.files.size(), 2u);
    const auto& summary = pub.files[1].signatures;
    ASSERT_EQ(summary.size(), 1u);
    const auto& parts = summary[0].sequences[0].parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(exact_bytes(parts[1]), hex("0B"));
    // Equal bounds leave no slack: exactly two bytes lie between the end of the first part and 0B.
    EXPECT_EQ(parts[1].min_offset, 2u);
    EXPECT_EQ(parts[1].max_offset, 2u);

    // ODF 1.0: office:version= followed by either quote, twice: four readings.
    const auto& content = rule(6000).files[1].signatures;
    // A byte test takes one range, and a range from the double quote (0x22) to the single quote
    // (0x27) would also let 0x23 to 0x26 through. Two choices at two places therefore give 2 x 2
    // signatures, mismatched pairs included.
    ASSERT_EQ(content.size(), 4u);
    std::set<std::string> versions;
    for (const ContainerSignature& s : content)
        versions.insert(exact_bytes(s.sequences[0].parts[1]));
    EXPECT_EQ(versions, (std::set<std::string>{"office:version=\"1.0\"", "office:version=\"1.0'",
                                               "office:version='1.0\"", "office:version='1.0'"}));
}

TEST(ContainerRules, RulesOnTheEndOfAnEntryAreLeftOut) {
    // Revit 2019 and Minitab project rules test the end of a stream, which inspection never reads.
    EXPECT_EQ(container_rule(43040), nullptr);
    // Asks container_rule directly, because the rule helper throws for an absent row.
    EXPECT_EQ(container_rule(54020), nullptr);
}

TEST(ContainerRules, ByteTests) {
    // Here lo is the bit and hi plays no part: read as a range, 1 to 0 would accept nothing. 0xFF
    // has the bit set among others, while 0xFE has all bits but this one. The loops use unsigned
    // so that a failure prints a number, not a character.
    const ByteTest bit{1, 0x01, 0};
    for (const unsigned b : {0x01u, 0x03u, 0xFFu})
        EXPECT_TRUE(bit.holds(static_cast<std::uint8_t>(b))) << b;
    for (const unsigned b : {0x00u, 0xFEu})
        EXPECT_FALSE(bit.holds(static_cast<std::uint8_t>(b))) << b;
    const ByteTest range{0, 0x30, 0x39};
    EXPECT_TRUE(range.holds('5'));
    EXPECT_FALSE(range.holds('a'));
}

TEST(ContainerRules, SequenceWindows) {
    static constexpr ByteTest kAb[] = {{0, 'a', 'a'}, {0, 'b', 'b'}};
    static constexpr ByteTest kX[] = {{0, 'x', 'x'}};
    // Takes the vector by non-const reference, so the compiler refuses a temporary list of parts.
    auto seq = [](std::vector<SubSequence>& parts) { return ByteSequence{parts}; };

    // A first part whose window starts beyond the content, and content shorter than the part.
    std::vector<SubSequence> far{part(kAb, 10, kUnbounded)};
    // The content has 8 bytes and the window opens at 10. In the next check one byte faces a
    // two-byte part, where an unsigned size minus length would wrap around instead of going
    // negative.
    EXPECT_FALSE(match_byte_sequence(seq(far), "ab......"));
    EXPECT_FALSE(match_byte_sequence(seq(far), "a"));
    std::vector<SubSequence> anywhere{part(kAb, 0, kUnbounded)};
    EXPECT_FALSE(match_byte_sequence(seq(anywhere), "a"));
    EXPECT_TRUE(match_byte_sequence(seq(anywhere), "....ab"));

    // Wide window (0..1024): only the first "ab" counts; "x" right after the second does not help.
    std::vector<SubSequence> wide{part(kAb, 0, 1024), part(kX, 0, 0)};
    // The first "ab" ends at 2, where "x" would have to stand but a dot does. The second ends at 6
    // with "x" right there, yet a window this wide does not go back for it.
    EXPECT_FALSE(match_byte_sequence(seq(wide), "ab..abx"));
    EXPECT_TRUE(match_byte_sequence(seq(wide), "abx.ab."));
    // Narrow window (0..64): every "ab" in it is tried.
    std::vector<SubSequence> narrow{part(kAb, 0, 64), part(kX, 0, 0)};
    // Same content as the failing wide case: after the "ab" at 0 fails, the one at 4 is tried and
    // "x" follows at 6.
    EXPECT_TRUE(match_byte_sequence(seq(narrow), "ab..abx"));
    // Later parts count from the end of the previous match.
    std::vector<SubSequence> gap{part(kAb, 0, 0), part(kX, 2, 2)};
    // "ab" ends at 2, and two more bytes lead to the "x" at 4. In the next input "x" stands at 3,
    // one byte too early.
    EXPECT_TRUE(match_byte_sequence(seq(gap), "ab..x"));
    EXPECT_FALSE(match_byte_sequence(seq(gap), "ab.x."));
}

TEST(ContainerRules, WordDocumentClassNameWithinItsWindow) {
    const ContainerSignature& s = rule(1020).files[1].signatures[0];
    const std::string word8 = hex("10 00 00 00") + "Word.Document.8" + std::string(1, '\0');
    EXPECT_TRUE(signature_holds(s, placed(40, word8, 2000)));
    // The window limits the start of the match, not its end: from 1024 the 20 bytes run on to
    // offset 1043 and still count. Starting at 1025 or at 39 is one byte outside.
    EXPECT_TRUE(signature_holds(s, placed(1024, word8, 2000)));
    EXPECT_FALSE(signature_holds(s, placed(1025, word8, 2000)));
    EXPECT_FALSE(signature_holds(s, placed(39, word8, 2000)));
}
