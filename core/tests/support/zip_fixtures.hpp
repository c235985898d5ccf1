// ZIP archives written by the tests with the core's own writer, entry by entry as given (hostile
// names, link modes, raw legacy name bytes), and whole folder trees read back for comparison.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kesra/zip.hpp"
#include "support/file_bytes.hpp"

namespace kesra::test {

struct ZipItem {
    std::string name;
    std::string content;
    bool directory = false;
    std::uint32_t mode = 0100644;
    std::uint16_t method = zip::method::deflate;
    const SecretString* password = nullptr;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items,
                      std::string_view comment = {}) {
    std::filesystem::remove(path);
    auto w = zip::Writer::create(path);
    ASSERT_TRUE(w.ok()) << w.error().message();
    for (const ZipItem& it : items) {
        if (it.directory) {
            ASSERT_TRUE(w->add_directory(it.name, {}, it.mode).ok());
            continue;
        }
        zip::FileOptions o;
        o.name = it.name;
        o.method = it.method;
        o.unix_mode = it.mode;
        o.password = it.password;
        ASSERT_TRUE(w->begin_file(o).ok()) << it.name;
        ASSERT_TRUE(w->write({reinterpret_cast<const std::uint8_t*>(it.content.data()), it.content.size()}).ok());
        ASSERT_TRUE(w->end_file().ok());
    }
    if (!comment.empty()) {
        ASSERT_TRUE(w->set_comment(comment).ok());
    }
    ASSERT_TRUE(w->finish().ok());
}

// Relative path -> content, "<dir>" for folders, "<link>" for links; nothing followed.
inline std::map<std::string, std::string> read_tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root))
        return out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it); ++it) {
        const std::string rel = std::filesystem::relative(it->path(), root).string();
        if (it->is_symlink())
            out[rel] = "<link>";
        else if (it->is_directory())
            out[rel] = "<dir>";
        else
            out[rel] = slurp(it->path());
    }
    return out;
}

} // namespace kesra::test
