// libFuzzer target: the identification steps that look at a file's first bytes, over arbitrary
// bytes: the signature detector, the PE section table, text decoding and text kinds, and the extra
// signatures. Any outcome but an answer is a bug.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "kesra/archive_detect.hpp"
#include "kesra/classify.hpp"
#include "kesra/file_signature.hpp"
#include "kesra/text_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)detect_signature(bytes);
    (void)pe_read_sections(bytes);
    for (const ExtraSignature& row : extra_signatures())
        for (const MagicMatcher& m : row.matchers)
            (void)magic_match(m, bytes);
    // One extension and one kind of sample per input, as the program looks at a file once; the
    // input's length chooses them, so a mutation that changes it tries the others.
    static constexpr std::string_view kExtensions[] = {"csv", "yml", "ps1", "vbs", "js", "md", "log", "txt", ""};
    constexpr std::size_t kCount = std::size(kExtensions);
    const bool complete = size / kCount % 2 == 0;
    const std::string_view ext = kExtensions[size % kCount];
    if (const auto text = decode_text_sample(bytes, complete))
        (void)detect_text_kind(text->text, complete, ext.empty() ? std::nullopt : std::optional(ext));
    return 0;
}
