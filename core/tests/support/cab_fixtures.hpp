// Cabinets and installer packages written by the tests: cabinets by libgcab (stored and MSZIP
// folders, an independent writer) and by a small writer of our own for what libgcab does not
// write (LZX folders made of uncompressed LZX blocks, Quantum folders, damaged tables); packages
// by msitools' msibuild from tables given row by row.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libgcab.h>

#include "support/file_bytes.hpp"

namespace kesra::test {

struct CabItem {
    std::string name;
    std::string content;
};

// The same moment as libgcab and our writer store it for every member: 2021-03-04 05:06:08 local.
inline constexpr int kCabYear = 2021;
inline constexpr unsigned kCabMonth = 3, kCabDay = 4, kCabHour = 5, kCabMinute = 6, kCabSecond = 8;

// One folder, stored or MSZIP, written by libgcab (which writes one folder per cabinet).
inline void gcab_write(const std::filesystem::path& path, const std::vector<CabItem>& items, bool mszip) {
    GError* err = nullptr;
    GCabCabinet* cab = gcab_cabinet_new();
    GDateTime* when = g_date_time_new_local(kCabYear, kCabMonth, kCabDay, kCabHour, kCabMinute, kCabSecond);
    {
        GCabFolder* folder = gcab_folder_new(mszip ? GCAB_COMPRESSION_MSZIP : GCAB_COMPRESSION_NONE);
        for (const CabItem& it : items) {
            GBytes* bytes = g_bytes_new(it.content.data(), it.content.size());
            GCabFile* file = gcab_file_new_with_bytes(it.name.c_str(), bytes);
            gcab_file_set_date_time(file, when);
            EXPECT_TRUE(gcab_folder_add_file(folder, file, FALSE, nullptr, &err)) << (err ? err->message : "");
            g_clear_error(&err);
            g_object_unref(file);
            g_bytes_unref(bytes);
        }
        EXPECT_TRUE(gcab_cabinet_add_folder(cab, folder, &err)) << (err ? err->message : "");
        g_clear_error(&err);
        g_object_unref(folder);
    }
    GFile* out = g_file_new_for_path(path.c_str());
    GFileOutputStream* stream = g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &err);
    ASSERT_NE(stream, nullptr) << (err ? err->message : "");
    EXPECT_TRUE(gcab_cabinet_write_simple(cab, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, &err))
        << (err ? err->message : "");
    g_clear_error(&err);
    EXPECT_TRUE(g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, nullptr));
    g_object_unref(stream);
    g_object_unref(out);
    g_date_time_unref(when);
    g_object_unref(cab);
}

// Our own writer: folders of data blocks as given, files pointing into them as given.
struct RawBlock {
    std::string data;               // as stored
    std::uint16_t uncompressed = 0; // what it expands to
};
struct RawFolder {
    std::uint16_t comp_type = 0;
    std::vector<RawBlock> blocks;
};
struct RawFile {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint16_t folder = 0;
    std::uint16_t attributes = 0x20;
};
struct RawCabOptions {
    std::uint8_t major = 1, minor = 3;
    std::optional<std::uint32_t> total; // the header's total-size field; the real size when absent
    std::optional<std::string> prev = {}, next = {}; // the cabinets before and after this one in a set
};

inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string raw_cab(const std::vector<RawFolder>& folders, const std::vector<RawFile>& files,
                           const RawCabOptions& o = {}) {
    const std::uint16_t date = static_cast<std::uint16_t>((kCabYear - 1980) << 9 | kCabMonth << 5 | kCabDay);
    const std::uint16_t time = static_cast<std::uint16_t>(kCabHour << 11 | kCabMinute << 5 | kCabSecond / 2);
    std::string file_table;
    for (const RawFile& f : files) {
        put32(file_table, f.size);
        put32(file_table, f.offset);
        put16(file_table, f.folder);
        put16(file_table, date);
        put16(file_table, time);
        put16(file_table, f.attributes);
        file_table += f.name;
        file_table += '\0';
    }
    std::string set_names;
    if (o.prev)
        set_names += *o.prev + '\0' + "Disk 1" + '\0';
    if (o.next)
        set_names += *o.next + '\0' + "Disk 3" + '\0';
    const std::uint32_t files_at = static_cast<std::uint32_t>(36 + set_names.size() + 8 * folders.size());
    std::uint32_t data_at = files_at + static_cast<std::uint32_t>(file_table.size());
    std::string folder_table, data;
    for (const RawFolder& f : folders) {
        put32(folder_table, data_at + static_cast<std::uint32_t>(data.size()));
        put16(folder_table, static_cast<std::uint32_t>(f.blocks.size()));
        put16(folder_table, f.comp_type);
        for (const RawBlock& b : f.blocks) {
            put32(data, 0); // no checksum
            put16(data, static_cast<std::uint32_t>(b.data.size()));
            put16(data, b.uncompressed);
            data += b.data;
        }
    }
    const std::uint32_t total = data_at + static_cast<std::uint32_t>(data.size());
    std::string out = "MSCF";
    put32(out, 0);
    put32(out, o.total.value_or(total));
    put32(out, 0);
    put32(out, files_at);
    put32(out, 0);
    out += static_cast<char>(o.minor);
    out += static_cast<char>(o.major);
    put16(out, static_cast<std::uint32_t>(folders.size()));
    put16(out, static_cast<std::uint32_t>(files.size()));
    put16(out, (o.prev ? 1u : 0u) | (o.next ? 2u : 0u)); // flags
    put16(out, 0);                                       // set id
    put16(out, o.prev ? 1u : 0u);                        // index in the set
    return out + set_names + folder_table + file_table + data;
}

// A folder that stores `data` as it is, in blocks of 32 KiB.
inline RawFolder stored_folder(const std::string& data) {
    RawFolder f;
    for (std::size_t at = 0; at < data.size(); at += 32768) {
        const std::string part = data.substr(at, 32768);
        f.blocks.push_back({part, static_cast<std::uint16_t>(part.size())});
    }
    return f;
}

// An LZX folder (window 2^window_bits) holding `data` as one uncompressed LZX block: the bit
// header (no E8 translation, block type 3, the 24-bit size), the three repeated offsets and
// the bytes, padded to an even length, cut into data blocks of 32 KiB of output each.
inline RawFolder lzx_folder(const std::string& data, unsigned window_bits = 16) {
    const auto n = static_cast<std::uint32_t>(data.size());
    // 1 + 3 + 24 bits, packed most significant bit first into two 16-bit little-endian words.
    const std::uint32_t bits = (0u << 31) | (3u << 28) | (n << 4);
    std::string stream;
    put16(stream, bits >> 16);
    put16(stream, bits & 0xFFFF);
    put32(stream, 1);
    put32(stream, 1);
    put32(stream, 1);
    stream += data;
    if (n % 2)
        stream += '\0';
    RawFolder f;
    f.comp_type = static_cast<std::uint16_t>(3 | window_bits << 8);
    std::size_t taken = 0;
    for (std::size_t out = 0; out < data.size(); out += 32768) {
        const std::size_t produce = std::min<std::size_t>(32768, data.size() - out);
        const bool last = out + produce >= data.size();
        const std::size_t take = last ? stream.size() - taken : (out == 0 ? 16 : 0) + produce;
        f.blocks.push_back({stream.substr(taken, take), static_cast<std::uint16_t>(produce)});
        taken += take;
    }
    return f;
}

// Bits most significant first, in 16-bit little-endian words, as LZX reads them.
class LzxBits {
public:
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            word_ = static_cast<std::uint16_t>(std::uint32_t{word_} << 1 | ((value >> i) & 1u));
            if (++filled_ == 16)
                flush();
        }
    }
    void align() {
        while (filled_ != 0)
            put(0, 1);
    }
    std::string& bytes() { return bytes_; }

private:
    void flush() {
        put16(bytes_, word_);
        word_ = 0;
        filled_ = 0;
    }
    std::string bytes_;
    std::uint16_t word_ = 0;
    int filled_ = 0;
};

// An LZX folder holding `data` as one verbatim LZX block of literals only: Huffman trees sent
// through the pretree (every literal 8 bits long, no match symbol, an empty length tree), the
// literals, and the stream aligned at every 32 KiB frame, one data block per frame.
inline RawFolder lzx_verbatim_folder(const std::string& data, unsigned window_bits = 16) {
    static constexpr unsigned kSlots[] = {30, 32, 34, 36, 38, 42, 50};
    const unsigned match_symbols = kSlots[window_bits - 15] * 8;
    LzxBits bits;
    // The pretree: symbol 9 (length 0 -> 8) takes "0", 17 "10", 18 "11" (a run of 20 + 5 bits zeros).
    const auto pretree = [&bits] {
        for (unsigned sym = 0; sym < 20; ++sym)
            bits.put(sym == 9 ? 1 : (sym == 17 || sym == 18) ? 2 : 0, 4);
    };
    const auto zeros = [&bits](unsigned n) {
        while (n > 0) {
            const unsigned run = std::min(n, 51u);
            bits.put(3, 2);
            bits.put(run - 20, 5);
            n -= run;
        }
    };
    bits.put(0, 1); // no E8 translation
    bits.put(1, 3); // verbatim block
    bits.put(static_cast<std::uint32_t>(data.size()) >> 8, 16);
    bits.put(static_cast<std::uint32_t>(data.size()) & 0xFF, 8);
    pretree();
    for (unsigned i = 0; i < 256; ++i)
        bits.put(0, 1); // each literal: length 8
    pretree();
    zeros(match_symbols);
    pretree();
    zeros(249); // the length tree
    RawFolder f;
    f.comp_type = static_cast<std::uint16_t>(3 | window_bits << 8);
    std::size_t taken = 0;
    for (std::size_t out = 0; out < data.size(); out += 32768) {
        const std::size_t produce = std::min<std::size_t>(32768, data.size() - out);
        for (std::size_t i = out; i < out + produce; ++i)
            bits.put(static_cast<unsigned char>(data[i]), 8); // all lengths 8: a literal's code is itself
        bits.align();
        f.blocks.push_back({bits.bytes().substr(taken), static_cast<std::uint16_t>(produce)});
        taken = bits.bytes().size();
    }
    return f;
}

// Runs a program with its arguments, no shell between; its exit status.
inline int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An installer package's tables, row by row; an empty text is written as a null cell.
struct MsiTables {
    struct Directory {
        std::string key, parent, default_dir;
    };
    struct Component {
        std::string key, directory;
    };
    struct File {
        std::string key, component, file_name;
        std::int32_t size = 0;
    };
    std::vector<Directory> directories;
    std::vector<Component> components;
    std::vector<File> files;
    std::vector<std::string> cabinets; // Media rows, DiskId 1, 2, ...
    std::vector<std::pair<std::string, std::filesystem::path>> streams;
    bool directory_table = true, component_table = true, file_table = true, media_table = true;
};

inline std::string sql_text(const std::string& s) {
    return "'" + s + "'"; // the empty text is stored as a null cell
}

inline void msi_build(const std::filesystem::path& path, const MsiTables& t) {
    std::filesystem::remove(path);
    std::vector<std::string> argv{"msibuild", path.string()};
    auto q = [&](std::string sql) {
        argv.push_back("-q");
        argv.push_back(std::move(sql));
    };
    if (t.directory_table) {
        q("CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), `DefaultDir` "
          "CHAR(255) NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)");
        for (const auto& d : t.directories)
            q("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES (" + sql_text(d.key) +
              ", " + sql_text(d.parent) + ", " + sql_text(d.default_dir) + ")");
    }
    if (t.component_table) {
        q("CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `Directory_` CHAR(72) NOT NULL PRIMARY KEY "
          "`Component`)");
        for (const auto& c : t.components)
            q("INSERT INTO `Component` (`Component`, `Directory_`) VALUES (" + sql_text(c.key) + ", " +
              sql_text(c.directory) + ")");
    }
    if (t.file_table) {
        q("CREATE TABLE `File` (`File` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT "
          "NULL LOCALIZABLE, `FileSize` LONG NOT NULL PRIMARY KEY `File`)");
        for (const auto& f : t.files)
            q("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`) VALUES (" + sql_text(f.key) + ", " +
              sql_text(f.component) + ", " + sql_text(f.file_name) + ", " + std::to_string(f.size) + ")");
    }
    if (t.media_table) {
        q("CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `Cabinet` CHAR(255) PRIMARY KEY `DiskId`)");
        for (std::size_t i = 0; i < t.cabinets.size(); ++i)
            q("INSERT INTO `Media` (`DiskId`, `Cabinet`) VALUES (" + std::to_string(i + 1) + ", " +
              sql_text(t.cabinets[i]) + ")");
    }
    for (const auto& [name, file] : t.streams) {
        argv.push_back("-a");
        argv.push_back(name);
        argv.push_back(file.string());
    }
    for (const char* summary : {"-s", "test package", "Kesra", "Intel;1033"}) // also makes an empty package
        argv.push_back(summary);
    ASSERT_EQ(run_program(argv), 0) << "msibuild failed for " << path;
}

} // namespace kesra::test
