#include "archive/extract/source.hpp"

#include <exception>
#include <string>

namespace kesra::extract {

std::span<const ExtractSource* const> extract_sources() {
    static const ExtractSource* const kSources[] = {&kZipSource,    &kSevenZipSource, &kRarSource,
                                                    &kCabMsiSource, &kStreamSource,   &kExternalSource};
    return kSources;
}

Result<ExtractReport> extract_guarded(SourceCall& call, Result<ExtractReport> (*body)(SourceCall&)) {
    Result<ExtractReport> result = CoreError::internal("not run");
    try {
        result = body(call);
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        result = CoreError::corrupt_archive(
            ArchiveIssue{IssueReason::damaged, std::nullopt,
                         what.empty() ? "reader stopped unexpectedly" : std::string(what), nullptr});
    }
    call.options.password.reset();
    return result;
}

} // namespace kesra::extract
