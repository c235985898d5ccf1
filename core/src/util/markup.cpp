/*
 * Copies text byte by byte and puts entities in place of markup characters. Input that is already
 * escaped is escaped again: "&lt;" becomes "&amp;lt;".
 */
#include "kesra/markup.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kesra {
namespace {

constexpr std::array<std::pair<char, std::string_view>, 5> kEntities{
    {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}}};

} // namespace

std::string markup_escape(std::string_view text, Apostrophe apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto entity = std::ranges::find(kEntities, c, &std::pair<char, std::string_view>::first);
        // An apostrophe is in the table but stays as it is unless asked for.
        if (entity != kEntities.end() && (c != '\'' || apostrophe == Apostrophe::escaped))
            out += entity->second;
        else
            out.push_back(c);
    }
    return out;
}

} // namespace kesra
