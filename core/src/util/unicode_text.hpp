// Unicode forms of names through ICU: composition to NFC and the locale-independent full
// lower-case mapping. Text that is not UTF-8 comes back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kesra::util {

bool is_nfc(std::string_view utf8);
// The NFC form; the text itself when it already is composed (by the quick check) or not UTF-8.
std::string to_nfc(std::string_view utf8);
// The NFC form lower-cased by the full Unicode mapping: the key under which names that differ
// only in case or composition meet.
std::string fold_key(std::string_view utf8);

} // namespace kesra::util
