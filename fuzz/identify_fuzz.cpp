// libFuzzer target: the identification steps that look at a file's first bytes, over arbitrary
// bytes: the signature detector, the PE section table, text decoding and text kinds, and the extra
// signatures. Any outcome but an answer is a bug.
#include <cstddef>
#include <cstdint>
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
    static constexpr std::string_view kExtensions[] = {"csv", "yml", "ps1", "vbs", "js", "md", "log", "txt"};
    for (const bool complete : {true, false})
        if (const auto text = decode_text_sample(bytes, complete))
            for (const std::string_view ext : kExtensions)
                (void)detect_text_kind(text->text, complete, ext);
    return 0;
}
