// Text inside markup: XML files, and the body of a desktop notification, whose markup servers
// read as a small XML subset.
#pragma once

#include <string>
#include <string_view>

namespace kesra {

enum class Apostrophe : bool { kept, escaped };

// & < > " as their entities, and ' as &apos; when asked (XML takes it; a notification's markup
// need not); every other byte as it is.
std::string markup_escape(std::string_view text, Apostrophe apostrophe);

} // namespace kesra
