/*
 * Gives file kinds, confidences and warnings their names, and guesses a kind from a file extension
 * alone. The names come from arrays passed to enum_name together with the value. kind_by_extension
 * searches the groups in turn and returns the kind of the first that holds the extension.
 */
#include "kesra/identification.hpp"

#include <algorithm>
#include <array>

#include "util/enum_names.hpp"

namespace kesra {
namespace {

// The arrays hold no enum values, so a name belongs to its value by place alone: a new enum value
// needs its name at the same position.
constexpr std::array<std::string_view, kFileKindCount> kFileKindNames{
    "image",      "video",    "audio",   "document", "spreadsheet", "presentation", "ebook",
    "executable", "script",   "package", "archive",  "compressed",  "installer",    "disk_image",
    "font",       "database", "model",   "text",     "other",       "unknown",
};
constexpr std::array<std::string_view, 3> kConfidenceNames{"certain", "likely", "unknown"};
constexpr std::array<std::string_view, 4> kWarningNames{"extension_mismatch", "executable",
                                                        "double_extension", "macros"};

// Extensions are written in lower case without the dot and compared exactly, so "PDF" and ".pdf"
// find nothing. A group has room for 16, and the image row uses them all; one more there needs a
// larger array.
struct ExtensionGroup {
    FileKind kind;
    std::array<std::string_view, 16> extensions; // unused places stay empty
};

// Walked in order; no extension is in two groups.
constexpr std::array<ExtensionGroup, 16> kExtensionGroups{{
    {FileKind::image, {"png", "jpg", "jpeg", "jpe", "jfif", "gif", "bmp", "webp", "tif", "tiff", "heic", "heif",
                       "avif", "ico", "psd", "jxl"}},
    {FileKind::video, {"mp4", "m4v", "mkv", "webm", "mov", "avi", "wmv", "flv", "mpg", "mpeg", "ts", "m2ts", "3gp"}},
    {FileKind::audio,
     {"mp3", "wav", "flac", "ogg", "oga", "opus", "m4a", "aac", "wma", "mid", "midi", "aiff", "aif"}},
    {FileKind::document, {"pdf", "doc", "docx", "docm", "odt", "rtf"}},
    {FileKind::spreadsheet, {"xls", "xlsx", "xlsm", "ods"}},
    {FileKind::presentation, {"ppt", "pptx", "pptm", "odp"}},
    {FileKind::ebook, {"epub", "mobi", "azw3"}},
    {FileKind::executable, {"exe", "dll", "sys", "scr", "com", "cpl", "ocx", "efi", "so", "dylib"}},
    {FileKind::script, {"ps1", "psm1", "bat", "cmd", "vbs", "vbe", "js", "jse", "wsf", "hta", "sh", "py"}},
    {FileKind::package, {"apk", "aab", "jar", "msi", "msix", "appx", "xapk"}},
    {FileKind::archive, {"zip", "7z", "rar", "tar", "cab", "lzh", "lha", "arj"}},
    {FileKind::compressed, {"gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "zst", "tzst"}},
    {FileKind::disk_image, {"iso", "img", "vhd", "vhdx", "vmdk", "dmg"}},
    {FileKind::font, {"ttf", "otf", "woff", "woff2", "ttc"}},
    {FileKind::database, {"sqlite", "sqlite3", "db", "mdb", "accdb"}},
    {FileKind::text, {"txt", "csv", "tsv", "json", "xml", "md", "log", "ini", "yaml", "yml", "url"}},
}};

} // namespace

std::string_view file_kind_name(FileKind kind) { return detail::enum_name(kFileKindNames, kind); }
std::string_view confidence_name(Confidence confidence) { return detail::enum_name(kConfidenceNames, confidence); }
std::string_view ident_warning_name(IdentWarning warning) { return detail::enum_name(kWarningNames, warning); }

std::optional<FileKind> kind_by_extension(std::string_view extension) {
    // Unused places are empty strings and would match an empty extension. Without this test ""
    // would come out as video, the first group with places to spare.
    if (extension.empty())
        return std::nullopt;
    for (const ExtensionGroup& group : kExtensionGroups)
        if (std::find(group.extensions.begin(), group.extensions.end(), extension) != group.extensions.end())
            return group.kind;
    return std::nullopt;
}

} // namespace kesra
