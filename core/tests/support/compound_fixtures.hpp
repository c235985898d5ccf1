// Compound files (OLE2 structured storage) written by libgsf's own writer, stream by stream, for
// the identification tests; and the few fields that the tests of damaged files change by hand.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kesra::test {

struct CompoundStream {
    std::string path; // storages separated by "/": "ObjectPool/_1/CompObj"
    std::string content;
};

// The compound file holding these streams, with sectors of `sector_size` bytes (512 or 4096).
inline std::string compound_file_with(const std::vector<CompoundStream>& streams, unsigned sector_size = 512) {
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* root = gsf_outfile_msole_new_full(sink, sector_size, 64);
    std::map<std::string, GsfOutfile*> storages{{"", root}};
    std::vector<GsfOutput*> opened; // storages, closed last to first
    for (const CompoundStream& s : streams) {
        std::string parent;
        std::size_t from = 0;
        for (std::size_t slash; (slash = s.path.find('/', from)) != std::string::npos; from = slash + 1) {
            const std::string path = s.path.substr(0, slash);
            if (!storages.count(path)) {
                GsfOutput* dir =
                    gsf_outfile_new_child(storages[parent], s.path.substr(from, slash - from).c_str(), TRUE);
                storages[path] = reinterpret_cast<GsfOutfile*>(dir);
                opened.push_back(dir);
            }
            parent = path;
        }
        GsfOutput* out = gsf_outfile_new_child(storages[parent], s.path.substr(from).c_str(), FALSE);
        gsf_output_write(out, s.content.size(), reinterpret_cast<const guint8*>(s.content.data()));
        gsf_output_close(out);
        g_object_unref(out);
    }
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        gsf_output_close(*it);
        g_object_unref(*it);
    }
    gsf_output_close(reinterpret_cast<GsfOutput*>(root));
    g_object_unref(root);
    auto* memory = reinterpret_cast<GsfOutputMemory*>(sink);
    const std::string bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(memory)),
                            static_cast<std::size_t>(gsf_output_size(sink)));
    g_object_unref(sink);
    return bytes;
}

// The "CompObj" stream that names a program's document class, as Office writes it: the class
// name's length and text at offset 40 (after the header and the user type name).
inline std::string comp_obj(std::string_view class_name) {
    std::string s(28, '\0');
    s += std::string("\x0C\0\0\0", 4) + "Word Object" + std::string(1, '\0');
    const auto len = static_cast<char>(class_name.size() + 1);
    s += std::string(1, len) + std::string(3, '\0') + std::string(class_name) + std::string(1, '\0');
    return s;
}

inline std::uint32_t read_le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;)
        v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

inline void write_le32(std::string& s, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace kesra::test
