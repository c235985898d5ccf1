/*
 * Names the format kept inside a ZIP archive or compound file by testing its entry names, and the
 * first bytes of some entries, against the rule table. inspect_container wraps the descriptor in a
 * budgeted reader; inspect then indexes the entries, collects the rules that hold and lets choose
 * pick one. Rule paths and entry names meet through normalize_entry_name, so both sides have to go
 * through the same normalisation. Writing the chosen rule into an identification is a separate
 * step, apply_container_rule.
 */
#include "kesra/container_inspect.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "identify/container_index.hpp"
#include "kesra/utf8.hpp"
#include "util/unicode.hpp"

namespace kesra {
namespace {

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The rule paths normalised once, in table order.
const std::vector<std::vector<std::string>>& normalized_rule_paths() {
    // Built on the first call. Row i belongs to container_rules()[i] and its element j to that
    // rule's files[j]; rule_holds pairs them by index alone, so neither level may skip or reorder
    // anything.
    static const std::vector<std::vector<std::string>> paths = [] {
        std::vector<std::vector<std::string>> out;
        for (const ContainerRule& rule : container_rules()) {
            auto& files = out.emplace_back();
            for (const ContainerFile& file : rule.files)
                files.push_back(normalize_entry_name(file.path));
        }
        return out;
    }();
    return paths;
}

// The first bytes of each entry a rule asked for, by the rule's own path; a failed read is not
// kept, so that a later rule tries again.
using ContentCache = std::unordered_map<std::string_view, std::string>;

// Each file the rule names must be in the index and, if it lists signatures, at least one of them
// must hold on the entry's first bytes. A file without signatures is met by its presence, which
// costs no read.
bool rule_holds(const ContainerRule& rule, const std::vector<std::string>& keys, identify::ContainerEntries& entries,
                ContentCache& cache) {
    for (std::size_t i = 0; i < rule.files.size(); ++i) {
        const ContainerFile& file = rule.files[i];
        const auto found = entries.index().find(keys[i]);
        if (found == entries.index().end())
            return false;
        if (file.signatures.empty())
            continue;
        auto cached = cache.find(file.path);
        if (cached == cache.end()) {
            // The entry is fetched by its stored name, as the normalised key may have lost its
            // case and leading control characters.
            auto content = entries.head(found->second, kEntryContentLimit);
            if (!content)
                return false;
            cached = cache.emplace(file.path, std::move(*content)).first;
        }
        const std::string_view content = cached->second;
        if (std::none_of(file.signatures.begin(), file.signatures.end(),
                         [&](const ContainerSignature& s) { return signature_holds(s, content); }))
            return false;
    }
    return true;
}

// One point per file, plus the sequence count of its longest signature. A rule with one bare file
// and one file whose signatures have 1 and 3 sequences scores 1 + (1 + 3) = 5, whichever signature
// matched.
std::uint64_t score(const ContainerRule& rule) {
    std::uint64_t total = 0;
    for (const ContainerFile& file : rule.files) {
        std::size_t longest = 0;
        for (const ContainerSignature& s : file.signatures)
            longest = std::max(longest, s.sequences.size());
        total += file.signatures.empty() ? 1 : 1 + longest;
    }
    return total;
}

// Just the rules that held can push another one out. The puid comparison keeps a rule that lists
// its own puid from removing itself.
bool superseded(const ContainerRule& rule, const std::vector<const ContainerRule*>& candidates) {
    return std::any_of(candidates.begin(), candidates.end(), [&](const ContainerRule* other) {
        return other->puid != rule.puid &&
               std::find(other->supersedes.begin(), other->supersedes.end(), rule.puid) != other->supersedes.end();
    });
}

// The highest score wins and a tie goes to the lower signature_id: with scores 3 and 3 and ids 20
// and 10, the rule with id 10 is returned. Null when there is no candidate or they all supersede
// one another.
const ContainerRule* choose(const std::vector<const ContainerRule*>& candidates) {
    const ContainerRule* best = nullptr;
    std::uint64_t best_score = 0;
    for (const ContainerRule* rule : candidates) {
        if (superseded(*rule, candidates))
            continue;
        const std::uint64_t s = score(*rule);
        if (!best || s > best_score || (s == best_score && rule->signature_id < best->signature_id)) {
            best = rule;
            best_score = s;
        }
    }
    return best;
}

const ContainerRule* inspect(CappedReader& reader, int fd, ContainerMode mode) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return nullptr;
    const auto size = static_cast<std::uint64_t>(end);
    auto entries = mode == ContainerMode::zip ? identify::open_zip_entries(reader, size)
                                              : identify::open_compound_entries(reader, size);
    if (!entries)
        return nullptr;
    ContentCache cache;
    std::vector<const ContainerRule*> candidates;
    const auto rules = container_rules();
    const auto& keys = normalized_rule_paths();
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (rules[i].zip == (mode == ContainerMode::zip) && rule_holds(rules[i], keys[i], *entries, cache))
            candidates.push_back(&rules[i]);
    return choose(candidates);
}

} // namespace

// Turns "/\x05Foo/\x01Bar" into "foo/bar": leading slashes go, control characters at the start of
// a path piece go, the rest is lower-cased. A control character further inside a piece stays.
std::string normalize_entry_name(std::string_view name) {
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    std::string joined;
    joined.reserve(name.size());
    bool piece_start = true;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t at = i;
        // The loop has no increment of its own and relies on utf8_next to move i on, also where it
        // yields no character; such bytes are copied unchanged.
        const auto c = utf8_next(name, i);
        if (c && *c == '/') {
            joined.push_back('/');
            piece_start = true;
            continue;
        }
        if (piece_start && c && is_control(*c))
            continue;
        piece_start = false;
        joined.append(name.substr(at, i - at));
    }
    auto lowered = util::unicode_lower(joined);
    return lowered.ok() ? std::move(lowered).value() : joined;
}

const ContainerRule* inspect_container(int fd, ContainerMode mode) {
    CappedReader reader(fd, kInspectionBudget);
    const ContainerRule* rule = inspect(reader, fd, mode);
    (void)::lseek(fd, 0, SEEK_SET);
    // With the budget used up, some entries may have gone unread and a better rule been missed, so
    // the answer is dropped.
    return reader.exhausted() ? nullptr : rule;
}

void apply_container_rule(Identification& ident, const ContainerRule& rule) {
    if (ident.id == "zip" || ident.id == "zip_sfx" || ident.id == "compound_file_binary") {
        // A generic container id without a specific one to replace it leaves the whole
        // identification as it was. An id that is already specific is kept, while the name,
        // evidence, reference and confidence below are still overwritten.
        if (!rule.id)
            return;
        ident.id = std::string(*rule.id);
        if (rule.kind)
            ident.kind = *rule.kind;
    }
    ident.name = std::string(rule.name);
    // A name that already ends in the version does not get it twice: "Foo 2007" with version
    // "2007" stays as it is.
    if (!rule.version.empty() && !std::string_view(ident.name).ends_with(rule.version))
        ident.name += " " + std::string(rule.version);
    std::string evidence = rule.zip ? "ZIP contents: " : "OLE2 contents: ";
    for (std::size_t i = 0; i < rule.files.size(); ++i) {
        if (i > 0)
            evidence += ", ";
        evidence += rule.files[i].path;
    }
    ident.evidence = std::move(evidence);
    ident.reference = rule.reference;
    ident.confidence = Confidence::certain;
}

} // namespace kesra
