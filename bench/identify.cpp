// File identification against libmagic's `file --mime-type` on 10,000 generated files of mixed
// kinds (text, JSON, HTML, images, PDFs, executables, archives, audio, random bytes, and the
// containers: Word, Excel and PowerPoint files in OOXML, OpenDocument texts and Word 97 compound
// files written with libgsf), all in the page cache. Prints files per second for both and the
// ratio ours / file, over all files and over the containers alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

#include "kesra/identify_file.hpp"
#include "kesra/zip.hpp"

namespace {

// 10,000 is 625 full rounds of the 16 kinds, so each kind gets exactly 625 files and the
// containers come to 2,500. A count that 16 does not divide would favour the low kinds.
constexpr int kFiles = 10'000;

std::string random_bytes(std::mt19937& gen, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Adds whole words until the text has at least n bytes, so it can run over by up to 8: from n - 1
// bytes, "password" and its separator add 9. About one separator in twelve is a newline, which
// breaks the text into lines.
std::string words(std::mt19937& gen, std::size_t n) {
    static const char* kWords[] = {"archive", "ledger", "password", "the", "of", "file", "format", "zip", "and", "to"};
    std::string s;
    while (s.size() < n) {
        s += kWords[gen() % 10];
        s += (gen() % 12 == 0) ? "\n" : " ";
    }
    return s;
}

// Builds just enough of a PE file for its headers to be followed: the field at byte 60 points to
// the PE header at 64, whose 24 bytes end at 88. The optional header size stays zero, so the
// section table starts right there. With 0x1000 bytes of section data from 0x200 on, the file has
// 4,608 bytes.
std::string pe(std::mt19937& gen) {
    std::string s = "MZ";
    s.resize(64, '\0');
    s[60] = 64;
    // The explicit length keeps the NUL bytes; without it the string would end at the first one.
    // The signatures in make_file need theirs for the same reason.
    s += std::string("PE\0\0\x4C\x01\x01\0", 8);
    s.resize(88, '\0');
    std::string section(".text\0\0\0", 8);
    section.resize(40, '\0');
    section[17] = 0x10; // raw size 0x1000
    section[21] = 0x02; // raw offset 0x200
    s += section;
    s.resize(0x200, '\0');
    return s + random_bytes(gen, 0x1000);
}

constexpr int kKinds = 16;

// Must agree with make_file, which writes real containers for kinds 12 to 15. Kinds 7 and 9 carry
// only a ZIP or compound file signature before filler, so they don't count here.
bool is_container(int i) {
    return i % kKinds >= 12;
}

// Writes the entries in the order given, which matters to formats recognised by their first entry.
// Any failure ends the program, since a missing or cut-off file would distort the timings.
void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto w = kesra::zip::Writer::create(path);
    if (!w.ok())
        std::exit(1);
    for (const auto& [name, content] : entries) {
        kesra::zip::FileOptions o;
        o.name = name;
        // OpenDocument wants its mimetype entry uncompressed, so that the type can be read as
        // plain bytes near the start of the file.
        o.method = name == "mimetype" ? kesra::zip::method::store : kesra::zip::method::deflate;
        if (!w->begin_file(o).ok() ||
            !w->write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}).ok() ||
            !w->end_file().ok())
            std::exit(1);
    }
    if (!w->finish().ok())
        std::exit(1);
}

std::string content_types(std::string_view main) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types xmlns=\"http://schemas."
           "openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
           "vnd.openxmlformats-package.relationships+xml\"/><Override PartName=\"/main.xml\" ContentType=\"" +
           std::string(main) + "\"/></Types>";
}

// The value of which, 0 to 2, picks from both tables, so their rows must stay in the same order:
// Word, Excel, PowerPoint. make_file passes kind - 12.
void write_office(std::mt19937& gen, const std::string& path, int which) {
    static const char* kTypes[] = {
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"};
    static const char* kParts[] = {"word/document.xml", "xl/workbook.xml", "ppt/presentation.xml"};
    write_zip(path, {{"[Content_Types].xml", content_types(kTypes[which])},
                     {"_rels/.rels", "<Relationships/>"},
                     {"docProps/core.xml", "<cp:coreProperties/>"},
                     {kParts[which], "<root>" + words(gen, 3000) + "</root>"}});
}

void write_odt(std::mt19937& gen, const std::string& path) {
    // The mimetype entry has to stay first, because OpenDocument readers look for it at the start
    // of the archive.
    write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"META-INF/manifest.xml", "<?xml version=\"1.0\"?><manifest:manifest><manifest:file-entry "
                                               "manifest:full-path=\"/\" manifest:media-type=\"application/vnd."
                                               "oasis.opendocument.text\"/></manifest:manifest>"},
                     {"content.xml", "<?xml version=\"1.0\"?><office:document-content office:version=\"1.2\">" +
                                         words(gen, 3000) + "</office:document-content>"},
                     {"styles.xml", "<office:document-styles/>"}});
}

std::string word97(std::mt19937& gen) {
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* root = gsf_outfile_msole_new_full(sink, 512, 64);
    auto put = [&](const char* name, const std::string& content) {
        GsfOutput* out = gsf_outfile_new_child(root, name, FALSE);
        gsf_output_write(out, content.size(), reinterpret_cast<const guint8*>(content.data()));
        gsf_output_close(out);
        g_object_unref(out);
    };
    std::string compobj(40, '\0');
    // A little-endian length of 16, then the 15 characters of the name and its closing NUL: 20
    // bytes in all. A different name needs a new length in both places.
    compobj += std::string("\x10\0\0\0Word.Document.8\0", 20);
    // At 6,512 bytes or more this stream is over the compound format's 4,096-byte limit and goes
    // into ordinary sectors, while the smaller streams below share the 64-byte mini sectors.
    put("WordDocument", std::string(512, '\0') + words(gen, 6000));
    put("1Table", random_bytes(gen, 2000));
    put("CompObj", compobj);
    put("\x05SummaryInformation", random_bytes(gen, 400));
    // Closing the root completes the compound file in the sink, so the bytes may only be read
    // after this.
    gsf_output_close(reinterpret_cast<GsfOutput*>(root));
    g_object_unref(root);
    auto* memory = reinterpret_cast<GsfOutputMemory*>(sink);
    // The buffer belongs to the sink, so it is copied before the sink is released.
    std::string bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(memory)),
                      static_cast<std::size_t>(gsf_output_size(sink)));
    g_object_unref(sink);
    return bytes;
}

void make_file(std::mt19937& gen, int i, const std::string& path) {
    const int kind = i % kKinds;
    if (kind >= 12 && kind <= 14)
        return write_office(gen, path, kind - 12);
    if (kind == 15) {
        // Kind 15 alternates between two formats: i = 15 and 47 leave 15 modulo 32 and become
        // OpenDocument texts, i = 31 and 63 leave 31 and become Word 97 files.
        if (i % (2 * kKinds) == kKinds - 1)
            return write_odt(gen, path);
        std::ofstream(path, std::ios::binary) << word97(gen);
        return;
    }
    std::string s;
    switch (kind) {
    case 0:
        s = words(gen, 2000 + gen() % 6000);
        break;
    case 1:
        s = "{\"name\": \"x\", \"items\": [1, 2, 3], \"text\": \"" + words(gen, 500) + "\"}\n";
        break;
    case 2:
        s = "<!DOCTYPE html>\n<html><body>" + words(gen, 3000) + "</body></html>\n";
        break;
    case 3:
        s = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + random_bytes(gen, 4000 + gen() % 20000);
        break;
    case 4:
        s = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + random_bytes(gen, 8000);
        break;
    case 5:
        s = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + words(gen, 4000) + "\n%%EOF\n";
        break;
    case 6:
        s = pe(gen);
        break;
    case 7:
        s = std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + random_bytes(gen, 6000);
        break;
    case 8:
        s = std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) + random_bytes(gen, 6000);
        break;
    case 9:
        // 8 signature bytes and 1,528 zeros make three 512-byte sectors, followed by random data
        // instead of a real directory.
        s = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1528, '\0') + random_bytes(gen, 4096);
        break;
    case 10: {
        std::string frame("\xFF\xFB\x90\x00", 4);
        // 417 is the whole-byte length of an unpadded MP3 frame at 128 kbit/s and 44.1 kHz (144 *
        // 128000 / 44100 = 417.9). Each of the 20 headers therefore sits where the one before says
        // its frame ends.
        frame.resize(417, '\0');
        for (int k = 0; k < 20; ++k)
            s += frame;
        break;
    }
    default:
        s = random_bytes(gen, 1000 + gen() % 30000);
        break;
    }
    std::ofstream(path, std::ios::binary) << s;
}

// The whole identification of one file, as the identify command runs it.
bool identify_one(const std::string& path) {
    // Only success counts; the type found is not compared with the kind written, so this measures
    // speed and not accuracy.
    return kesra::identify_file(path).ok();
}

struct Timing {
    double ours = 0, theirs = 0;
    int failed = 0, rc = 0;
};

// Times both sides over the same paths. Ours runs in this process, one call per file; file gets
// the whole list in a single process, so its start-up is paid once per run and is part of its
// time.
Timing run(const std::vector<std::string>& paths, const std::filesystem::path& list_file) {
    using clock = std::chrono::steady_clock;
    {
        // The inner block closes the list, and so flushes it, before file reads it, and keeps the
        // writing out of both timings.
        std::ofstream list(list_file);
        for (const std::string& p : paths)
            list << p << '\n';
    }
    Timing t;
    const auto t0 = clock::now();
    for (const std::string& p : paths)
        t.failed += identify_one(p) ? 0 : 1;
    t.ours = std::chrono::duration<double>(clock::now() - t0).count();
    const std::string command = "file --mime-type -b -f '" + list_file.string() + "' > /dev/null";
    const auto t1 = clock::now();
    t.rc = std::system(command.c_str());
    t.theirs = std::chrono::duration<double>(clock::now() - t1).count();
    return t;
}

} // namespace

int main() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kesra-bench-identify-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so dir can only be taken from it afterwards.
    if (!::mkdtemp(tmpl.data()))
        return 1;
    const std::filesystem::path dir = tmpl;
    // The fixed seed gives the same draws on each run, as long as the files are made in the same
    // order.
    std::mt19937 gen(42);
    std::vector<std::string> paths, containers;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back((dir / ("f" + std::to_string(i))).string());
        make_file(gen, i, paths.back());
        if (is_container(i))
            containers.push_back(paths.back());
    }

    const Timing all = run(paths, dir / "list");
    const Timing boxed = run(containers, dir / "containers");
    // Runs before the results are checked, so a failed run also leaves no files behind.
    std::filesystem::remove_all(dir);
    if (all.failed != 0 || boxed.failed != 0 || all.rc != 0 || boxed.rc != 0) {
        std::fprintf(stderr, "identify bench: %d files failed, file exited with %d\n", all.failed + boxed.failed,
                     all.rc != 0 ? all.rc : boxed.rc);
        return 1;
    }
    // The ratio divides their time by ours, so above 1 means ours is faster: 0.5 s against 1.5 s
    // prints 20000 and 6667 files/s and 3.00x.
    std::printf("identify %d files: ours %.0f files/s, file --mime-type %.0f files/s, ratio %.2fx (goal >= 2x)\n",
                kFiles, kFiles / all.ours, kFiles / all.theirs, all.theirs / all.ours);
    const auto n = static_cast<double>(containers.size());
    std::printf("  of them %zu OOXML, ODF and compound files: ours %.0f files/s, file %.0f files/s, ratio %.2fx\n",
                containers.size(), n / boxed.ours, n / boxed.theirs, boxed.theirs / boxed.ours);
    return 0;
}
