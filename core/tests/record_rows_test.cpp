// The ledger rows written straight into a buffer against the JSON library's form of the same
// records, byte for byte: escapes, other characters and bytes that are not UTF-8 at every place of
// the eight- and sixteen-byte steps, every field set or not, the extremes of the numbers, and
// texts far longer than a row.
#include "kesra/record_rows.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/wire.hpp"

namespace kesra {
namespace {

// Each record alone, into a plain and into a wiping buffer, against the JSON library's form.
void expect_each_row_in_wire_form(const std::vector<LedgerRecord>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string expected = json_text(records_to_json(std::span(records).subspan(i, 1)));
        std::string one;
        records_json_append(one, std::span(records).subspan(i, 1));
        EXPECT_EQ(one, expected);
        SecretString wiped;
        records_json_append(wiped, std::span(records).subspan(i, 1));
        EXPECT_EQ(wiped.view(), expected);
    }
}

// Rows are written straight into the answer: every kind of text, every field set or not, gives
// the same bytes as the JSON library's form of the wire record (escapes, other characters, bytes
// that are not UTF-8, at every place of the eight- and sixteen-byte steps and their last step).
TEST(RecordRows, RowsWrittenDirectlyMatchTheWireFormByteForByte) {
    const std::vector<std::string> texts = {
        "",
        "plain.zip",
        "exactly8",
        "sixteen bytes ok",
        "a \"quoted\" name",
        "back\\slash",
        "tab\there",
        "new\nline",
        std::string("nul\0inside", 10),
        "\x01\x1f control",
        "\b\f\r\t\n\v\x1b every escape",
        "delete \x7f char",
        "\xe5\x86\x99\xe7\x9c\x9f_\xe6\x97\x85\xe8\xa1\x8c.zip", // Japanese
        "emoji \xf0\x9f\x94\x91 key",
        "lone \x80 continuation",
        "cut short \xe5\x86",
        "\xe5\x86",
        "overlong \xc0\xaf slash",
        "\xff\xfe bytes",
        "surrogate \xed\xa0\x80 half",
        "two bytes \xc3\xa9 and the last \xf4\x8f\xbf\xbf",
        "past the last \xf4\x90\x80\x80 character",
        "\xf5\x80\x80\x80 lead",
        "ends in a lead \xc3",
        "\xe2\x82\xac\\\"\x01 after a character",
        "1234567\"",
        "12345678\\",
        "1234567\x80",
        std::string(100, 'x') + "\x01",
        std::string(15, 'x') + "\"",
        std::string(16, 'y') + "\x7f",
        std::string(31, 'z') + "\\" + std::string(16, 'z'),
        std::string(17, 'w') + "\xc3\xa9",
        std::string(17, 'p'),
        std::string(33, 'q'),
        "\x01" + std::string(16, 'v'),
        std::string(32, 's') + "\"",
    };
    std::vector<LedgerRecord> records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        LedgerRecord r;
        r.id = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
        r.id.bytes[15] = static_cast<std::uint8_t>(i * 37);
        r.status = static_cast<RecordStatus>(i % 4);
        r.kind = i % 2 == 0 ? RecordKind::created : RecordKind::extracted;
        r.format = i % 3 == 0 ? RecordFormat::pdf : RecordFormat::zip;
        const std::string& t = texts[i];
        const std::string& u = texts[(i + 1) % texts.size()];
        r.label = t;
        r.source_path = u;
        r.output_path = "/out/" + t;
        r.note = u + t;
        r.created_at = t;
        if (i % 2 == 0) {
            r.sha256 = t;
            r.zip_size = i == 0 ? std::numeric_limits<std::int64_t>::max() : -static_cast<std::int64_t>(i);
            r.purged_at = u;
        } else {
            r.entry_count = static_cast<std::int64_t>(i);
            r.recovered_at = t;
        }
        r.verified = i % 3 == 1;
        r.encrypted = i % 4 != 2;
        r.restrictions = PdfRestrictions::from_bits(static_cast<std::int64_t>(i % 8));
        records.push_back(std::move(r));
    }
    // The extremes of the stored numbers, and a row with every optional field unset.
    records[1].zip_size = std::numeric_limits<std::int64_t>::min();
    records[1].entry_count = std::numeric_limits<std::int64_t>::max();
    records.emplace_back();
    // Texts of a megabyte: one plain, one with an escape and a character at its very end, and
    // one whose last bytes do not decode.
    std::string huge(1 << 20, 'h');
    LedgerRecord big;
    big.label = huge;
    big.note = huge + "\"\xc3\xa9";
    big.source_path = huge + "\xe5\x86";
    big.sha256 = huge;
    records.push_back(big);
    expect_each_row_in_wire_form(records);
    std::string all = "prefix:";
    records_json_append(all, records);
    EXPECT_EQ(all, "prefix:" + json_text(records_to_json(records)));
    SecretString wiped_all(std::string_view("prefix:"));
    records_json_append(wiped_all, records);
    EXPECT_EQ(wiped_all.view(), all);
    std::string none;
    records_json_append(none, {});
    EXPECT_EQ(none, "[]");
}

// Texts are copied as they are checked, in steps of sixteen, eight and four bytes that overlap at
// the end: every length up to three steps, plain, and with a byte that needs an escape, a
// character of two bytes and a byte that does not decode at each place, in every text field
// (those that may be unset too), and many such rows in one buffer, which has to grow as it goes.
TEST(RecordRows, EveryLengthWithAnOddByteAtEachPlaceMatchesTheWireForm) {
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= 48; ++n) {
        texts.push_back(std::string(n, 'k'));
        for (std::size_t at = 0; at < n; ++at) {
            for (const std::string_view odd : {std::string_view("\""), std::string_view("\x1f"),
                                               std::string_view("\xc3\xa9"), std::string_view("\x80")}) {
                std::string t(n, 'k');
                t.replace(at, 1, odd);
                texts.push_back(std::move(t));
            }
        }
    }
    std::vector<LedgerRecord> records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        LedgerRecord r;
        r.id.bytes[static_cast<std::size_t>(i % 16)] = static_cast<std::uint8_t>(0xf0 + i % 16);
        const std::string& t = texts[i];
        const std::string& plain = texts[(i * 7) % texts.size()];
        // Each field takes the odd text in turn, the others a text of their own.
        const std::size_t field = i % 8;
        r.label = field == 0 ? t : plain;
        r.source_path = field == 1 ? t : plain;
        r.output_path = field == 2 ? t : plain;
        r.note = field == 3 ? t : plain;
        r.created_at = field == 4 ? t : plain;
        if (field == 5 || i % 3 == 0)
            r.sha256 = field == 5 ? t : plain;
        if (field == 6 || i % 3 == 1)
            r.purged_at = field == 6 ? t : plain;
        if (field == 7 || i % 3 == 2)
            r.recovered_at = field == 7 ? t : plain;
        records.push_back(std::move(r));
    }
    expect_each_row_in_wire_form(records);
    SecretString all;
    records_json_append(all, records);
    EXPECT_EQ(all.view(), json_text(records_to_json(records)));
}

} // namespace
} // namespace kesra
