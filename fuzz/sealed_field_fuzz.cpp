// libFuzzer target: what a page sends the window's side of sealed secrets over arbitrary bytes:
// base64 that reads back into its one writing, a page key that is refused or agreed, and a sealed
// text that never opens under a key it was not sealed with (nor when one byte of it changed).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "shell/sealed_fields.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesra;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = shell::unbase64(text); bytes && shell::base64(*bytes) != text)
        std::abort();
    (void)shell::SealKey::agree(text);

    static const shell::SealKey key(SecretBytes(std::span<const std::uint8_t>(std::array<std::uint8_t, 32>{1, 2, 3}.data(), 32)));
    if (key.open(text, "aad"))
        std::abort(); // no forgery from random bytes
    // A text the key sealed opens as itself, and a changed byte of it nowhere.
    const auto sealed = key.seal(text, "aad");
    if (!sealed)
        std::abort();
    const auto opened = key.open(*sealed, "aad");
    if (!opened || opened->view() != text)
        std::abort();
    std::string changed = *sealed;
    changed[size % (changed.size() - 2)] = changed[size % (changed.size() - 2)] == 'A' ? 'B' : 'A';
    if (key.open(changed, "aad"))
        std::abort();
    return 0;
}
