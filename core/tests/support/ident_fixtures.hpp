// Small files for identification tests: byte-string helpers, a PE image builder and a table of
// real-world headers, each with the detector id it must get.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesra::test {

inline std::string bytes(std::string_view s) { return std::string(s); }

// Bytes from hexadecimal digits ("89 50 4E 47"); spaces are ignored.
inline std::string hex(std::string_view digits) {
    std::string out;
    int hi = -1;
    for (const char c : digits) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline void put_le(std::string& s, std::size_t at, std::uint64_t v, int width) {
    if (s.size() < at + static_cast<std::size_t>(width))
        s.resize(at + static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// `s` at `offset` of a buffer of at least `size` bytes of `fill`.
inline std::string placed(std::size_t offset, std::string_view s, std::size_t size = 0, char fill = '\0') {
    std::string out(std::max(size, offset + s.size()), fill);
    out.replace(offset, s.size(), s);
    return out;
}

struct PeSection {
    std::string name;
    std::uint32_t raw_offset;
    std::uint32_t raw_size;
};

// A PE image: MZ stub, "PE\0\0" at 64, no optional header, the section table, the sections' raw
// data (zeros) and `overlay` behind the last section.
inline std::string pe_image(const std::vector<PeSection>& sections, std::string_view overlay = {},
                            std::uint16_t characteristics = 0x0102) {
    std::string s = "MZ";
    s.resize(64, '\0');
    put_le(s, 60, 64, 4);
    s += std::string("PE\0\0", 4);
    put_le(s, 68, 0x14C, 2);
    put_le(s, 70, sections.size(), 2);
    put_le(s, 84, 0, 2); // no optional header
    put_le(s, 86, characteristics, 2);
    std::uint64_t end = 88 + 40 * sections.size();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t h = 88 + 40 * i;
        s.resize(h + 40, '\0');
        s.replace(h, std::min<std::size_t>(8, sections[i].name.size()), sections[i].name.substr(0, 8));
        put_le(s, h + 16, sections[i].raw_size, 4);
        put_le(s, h + 20, sections[i].raw_offset, 4);
        end = std::max<std::uint64_t>(end, std::uint64_t{sections[i].raw_offset} + sections[i].raw_size);
    }
    // Sections placed far out (the tests of 64-bit ends) are left as holes.
    if (end < (1u << 24))
        s.resize(static_cast<std::size_t>(end), '\0');
    return s + std::string(overlay);
}

inline std::string standard_pe(std::string_view overlay = {}, std::uint16_t characteristics = 0x0102) {
    return pe_image({{".text", 0x200, 0x200}, {".rdata", 0x400, 0x200}}, overlay, characteristics);
}

// An MPEG-1 layer III frame header of 128 kbit/s at 44.1 kHz and its 417-byte frame.
inline std::string mp3_frames(int count) {
    std::string frame = hex("FF FB 90 00");
    frame.resize(417, '\0');
    std::string out;
    for (int i = 0; i < count; ++i)
        out += frame;
    return out;
}

// An ID3v2.3 tag with a 10-byte body.
inline std::string id3_tag() { return hex("49 44 33 03 00 00 00 00 00 0A") + std::string(10, '\0'); }

// A compound file's first sector with the root entry's class id at 0x450 (directory at sector 1).
inline std::string compound_file(std::string_view class_id_bytes = {}) {
    std::string s = hex("D0 CF 11 E0 A1 B1 1A E1");
    s.resize(1536, '\0');
    s.replace(512, 10, std::string("R\0o\0o\0t\0 \0", 10));
    if (!class_id_bytes.empty())
        s.replace(512 + 80, class_id_bytes.size(), class_id_bytes);
    return s;
}

struct HeaderFixture {
    std::string_view id;
    std::string content;
    std::string_view file_name; // for tests that care about the name
};

// Real-world headers for the detector, at least one for each kind of signature.
inline std::vector<HeaderFixture> header_fixtures() {
    const std::string zip_local = hex("50 4B 03 04 14 00 00 00 00 00");
    auto ogg = [](std::string_view packet) { return placed(0, "OggS", 28) + std::string(packet); };
    auto ftyp = [](std::string_view brand) { return hex("00 00 00 18") + "ftyp" + std::string(brand) + hex("00 00 00 00") + "isom"; };
    auto riff = [](std::string_view form) { return "RIFF" + hex("24 00 00 00") + std::string(form); };
    auto mimetype_zip = [&](std::string_view mime) {
        return zip_local + std::string(16, '\0') + hex("08 00 00 00") + "mimetype" + std::string(mime);
    };
    const std::string asf = hex("30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C");
    const std::string audio_media = hex("40 9E 69 F8 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B");
    const std::string video_media = hex("C0 EF 19 BC 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B");
    std::string gb = placed(0x104, hex("CE ED 66 66 CC 0D 00 0B 03 73 00 83"), 0x150);
    std::string gbc = gb;
    gbc[0x143] = static_cast<char>(0x80);
    std::string sms = placed(0x7FF0, "TMR SEGA", 0x8000);
    sms[0x7FFF] = 0x4C;
    std::string gg = sms;
    gg[0x7FFF] = 0x6C;
    std::string ts;
    for (int i = 0; i < 4; ++i)
        ts += placed(0, hex("47 40 00 10"), 188);
    std::string m2ts;
    for (int i = 0; i < 4; ++i)
        m2ts += placed(4, hex("47 40 00 10"), 192);
    std::string ico = hex("00 00 01 00 01 00 10 10 00 00 01 00 20 00 68 04 00 00 16 00 00 00");
    std::string cur = hex("00 00 02 00 01 00 20 20 00 00 01 00 01 00 30 01 00 00 16 00 00 00");
    std::string mach_fat = hex("CA FE BA BE 00 00 00 02 01 00 00 07 00 00 00 03");
    std::string java = hex("CA FE BA BE 00 00 00 34 00 1D 0A 00 06 00 0F 09");
    std::string ne = standard_pe();
    ne.replace(64, 4, std::string("NE\x05\x0A", 4));
    std::string dos = "MZ" + std::string(62, '\0');
    std::string iso = placed(32769, "CD001", 34816);
    std::string tar = placed(0, "hello.txt", 512);
    tar.replace(257, 8, std::string("ustar\x00" "00", 8));
    return {
        {"portable_network_graphics", hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D") + "IHDR" + std::string(17, '\0') + hex("00 00 00 01") + "IDAT", "a.png"},
        {"animated_portable_network_graphics", hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D") + "IHDR" + std::string(17, '\0') + hex("00 00 00 08") + "acTL", "a.png"},
        {"joint_photographic_experts_group", hex("FF D8 FF E0 00 10") + "JFIF" + std::string(1, '\0'), "a.jpg"},
        {"jpeg_ls", hex("FF D8 FF F7 00 0B 08"), "a.jls"},
        {"graphics_interchange_format", "GIF89a" + hex("01 00 01 00 80 00 00"), "a.gif"},
        {"windows_bitmap", "BM" + hex("3A 00 00 00 00 00 00 00 36 00 00 00 28 00"), "a.bmp"},
        {"webp", riff("WEBPVP8 "), "a.webp"},
        {"tag_image_file_format", hex("49 49 2A 00 08 00 00 00"), "a.tif"},
        {"canon_raw2", hex("49 49 2A 00 10 00 00 00 43 52 02 00"), "a.cr2"},
        {"windows_icon", ico, "a.ico"},
        {"windows_cursor", cur, "a.cur"},
        {"adobe_photoshop_document", "8BPS" + hex("00 01 00 00 00 00 00 00"), "a.psd"},
        {"scalable_vector_graphics", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", "a.svg"},
        {"high_efficiency_image_coding", ftyp("heic"), "a.heic"},
        {"av1_image_file_format", ftyp("avif"), "a.avif"},
        {"jpeg2000_part1", hex("00 00 00 0C 6A 50 20 20 0D 0A 87 0A 00 00 00 14 66 74 79 70 6A 70 32 20"), "a.jp2"},
        {"mpeg4_part14", ftyp("isom"), "a.mp4"},
        {"apple_itunes_audio", ftyp("M4A "), "a.m4a"},
        {"apple_quicktime", ftyp("qt  "), "a.mov"},
        {"third_generation_partnership_project", ftyp("3gp4"), "a.3gp"},
        {"audio_video_interleave", riff("AVI LIST"), "a.avi"},
        {"waveform_audio", riff("WAVEfmt "), "a.wav"},
        {"matroska_video", hex("1A 45 DF A3 93 42 82 88") + "matroska" + hex("42 87 81 04"), "a.mkv"},
        {"webm", hex("1A 45 DF A3 9F 42 86 81 01 42 82 84") + "webm", "a.webm"},
        {"extensible_binary_meta_language", hex("1A 45 DF A3 84 42 86 81 01"), "a.ebml"},
        {"windows_media_audio", asf + std::string(30, '\0') + audio_media, "a.wma"},
        {"windows_media_video", asf + std::string(30, '\0') + audio_media + std::string(60, '\0') + video_media, "a.wmv"},
        {"advanced_systems_format", asf + std::string(30, '\0'), "a.asf"},
        {"mpeg2_transport_stream", ts, "a.ts"},
        {"bdav_mpeg2_transport_stream", m2ts, "a.m2ts"},
        {"mpeg12_video", hex("00 00 01 BA 44 00 04 00 04 01"), "a.mpg"},
        {"flash_video", "FLV" + hex("01 05 00 00 00 09"), "a.flv"},
        {"mpeg12_audio_layer3", mp3_frames(3), "a.mp3"},
        {"mpeg12_audio_layer3", id3_tag() + mp3_frames(2), "tagged.mp3"},
        {"id3v2", id3_tag() + "not a frame", "a.id3"},
        {"mpeg12_audio_layer2", placed(0, hex("FF FD 90 00"), 418) + placed(0, hex("FF FD 90 00"), 4), "a.mp2"},
        {"advanced_audio_coding", hex("FF F1 50 80 02 1F FC"), "a.aac"},
        {"free_lossless_audio_codec", "fLaC" + hex("00 00 00 22"), "a.flac"},
        {"ogg_vorbis", ogg("\x01vorbis"), "a.ogg"},
        {"ogg_opus", ogg("OpusHead"), "a.opus"},
        {"ogg_theora", ogg("\x80theora"), "a.ogv"},
        {"ogg_multiplexed_media", ogg("unknown!"), "a.ogx"},
        {"audio_interchange_file_format", "FORM" + hex("00 00 00 20") + "AIFFCOMM", "a.aiff"},
        {"musical_instrument_digital_interface", "MThd" + hex("00 00 00 06 00 01 00 02 01 E0"), "a.mid"},
        {"portable_document_format", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n", "a.pdf"},
        {"rich_text_format", "{\\rtf1\\ansi\\deff0 {\\fonttbl}}", "a.rtf"},
        {"postscript", "%!PS-Adobe-3.0\n%%Title: x\n", "a.ps"},
        {"encapsulated_postscript", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n", "a.eps"},
        {"compound_file_binary", compound_file(), "a.bin"},
        {"microsoft_word_document", compound_file(hex("06 09 02 00 00 00 00 00 C0 00 00 00 00 00 00 46")), "a.doc"},
        {"microsoft_excel_spreadsheet", compound_file(hex("20 08 02 00 00 00 00 00 C0 00 00 00 00 00 00 46")), "a.xls"},
        {"microsoft_powerpoint_presentation", compound_file(hex("10 8D 81 64 9B 4F CF 11 86 EA 00 AA 00 B9 29 E8")), "a.ppt"},
        {"microsoft_software_installer", compound_file(hex("84 10 0C 00 00 00 00 00 C0 00 00 00 00 00 00 46")), "a.msi"},
        {"electronic_publication", mimetype_zip("application/epub+zip"), "a.epub"},
        {"opendocument_text", mimetype_zip("application/vnd.oasis.opendocument.text") + "PK", "a.odt"},
        {"opendocument_text_template", mimetype_zip("application/vnd.oasis.opendocument.text-template"), "a.ott"},
        {"zip", zip_local + std::string(16, '\0') + hex("05 00 00 00") + "a.txt", "a.zip"},
        {"zip", hex("50 4B 05 06") + std::string(18, '\0'), "empty.zip"},
        {"seven_zip", hex("37 7A BC AF 27 1C 00 04"), "a.7z"},
        {"roshal_archive", hex("52 61 72 21 1A 07 01 00"), "a.rar"},
        {"gzip", hex("1F 8B 08 00 00 00 00 00 00 03"), "a.gz"},
        {"bzip2", "BZh91AY&SY", "a.bz2"},
        {"xz", hex("FD 37 7A 58 5A 00 00 04"), "a.xz"},
        {"zstandard", hex("28 B5 2F FD 24 00"), "a.zst"},
        {"cabinet", "MSCF" + hex("00 00 00 00 2C 00 00 00"), "a.cab"},
        {"tape_archive", tar, "a.tar"},
        {"iso9660", iso, "a.iso"},
        {"lha", hex("24 5A") + "-lh5-" + hex("10 00 00 00"), "a.lzh"},
        {"archived_by_robert_jung", hex("60 EA 2A 00 22 0B 01 02"), "a.arj"},
        {"debian_package", "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n", "a.deb"},
        {"unix_archiver", "!<arch>\nfoo.o/          0           0     0     644     8         `\n", "a.a"},
        {"red_hat_package_manager", hex("ED AB EE DB 03 00 00 00"), "a.rpm"},
        {"portable_executable", standard_pe(), "a.exe"},
        {"dynamic_link_library", standard_pe({}, 0x2102), "a.dll"},
        {"new_executable", ne, "a.exe"},
        {"ms_dos_executable", dos, "a.exe"},
        {"executable_and_linkable_format", hex("7F 45 4C 46 02 01 01 00"), "a.so"},
        {"appimage", hex("7F 45 4C 46 02 01 01 00 41 49 02 00"), "a.AppImage"},
        {"mach_o", hex("CF FA ED FE 07 00 00 01"), "a.dylib"},
        {"mach_o", mach_fat, "universal"},
        {"java_class", java, "A.class"},
        {"dalvik_executable", "dex\n035\0", "classes.dex"},
        {"webassembly_binary", hex("00 61 73 6D 01 00 00 00"), "a.wasm"},
        {"windows_shortcut", hex("4C 00 00 00 01 14 02 00 00 00 00 00 C0 00 00 00 00 00 00 46 9B 00"), "a.lnk"},
        {"shell_script", "#!/bin/sh\necho hi\n", "run"},
        {"python_script", "#!/usr/bin/env python3\nprint('hi')\n", "run"},
        {"perl_script", "#!/usr/bin/perl -w\nprint 1;\n", "run"},
        {"ms_dos_batch", "@ECHO OFF\r\necho hi\r\n", "a.bat"},
        {"truetype", hex("00 01 00 00 00 0C 00 80 00 03"), "a.ttf"},
        {"opentype", "OTTO" + hex("00 0C 00 80"), "a.otf"},
        {"web_open_font_format2", "wOF2" + hex("00 01 00 00"), "a.woff2"},
        {"sqlite3", std::string("SQLite format 3\0", 16) + hex("10 00 01 01"), "a.db"},
        {"microsoft_access_database", hex("00 01 00 00") + "Standard Jet DB" + std::string(1, '\0'), "a.mdb"},
        {"der_certificate", hex("30 82 03 5D 30 82 02 45 A0 03 02 01 02"), "a.der"},
        {"pem_certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", "a.pem"},
        {"pem_private_key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", "id_ed25519"},
        {"pgp_signature", "-----BEGIN PGP SIGNATURE-----\n\niQ\n", "a.sig"},
        {"java_keystore", hex("FE ED FE ED 00 00 00 02"), "a.jks"},
        {"autocad_drawing", "AC1032" + std::string(6, '\0'), "a.dwg"},
        {"gl_transmission_format_binary", "glTF" + hex("02 00 00 00"), "a.glb"},
        {"blender", "BLENDER-v300", "a.blend"},
        {"stereolithography_ascii", "solid cube\n  facet normal 0 0 1\n", "a.stl"},
        {"game_boy_rom", gb, "a.gb"},
        {"game_boy_color_rom", gbc, "a.gbc"},
        {"sega_master_system_rom", sms, "a.sms"},
        {"game_gear_rom", gg, "a.gg"},
        {"nintendo_entertainment_system_rom", hex("4E 45 53 1A 02 01"), "a.nes"},
        {"extensible_markup_language", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root/>\n", "a.xml"},
        {"extensible_stylesheet_language_transformations", "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\">\n", "a.xsl"},
        {"hypertext_markup_language", "<!DOCTYPE html>\n<html><head><title>x</title></head></html>\n", "a.html"},
        {"hypertext_markup_language", "  <HTML>\n<body>hi</body></HTML>\n", "b.htm"},
        {"hypertext_markup_language", "<html><body><svg width=\"10\"><circle r=\"4\"/></svg></body></html>\n", "svg.html"},
        {"really_simple_syndication", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel/></rss>\n", "a.rss"},
        {"icalendar", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", "a.ics"},
        {"vcard", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nEND:VCARD\r\n", "a.vcf"},
        {"mp3_url", "#EXTM3U\n#EXTINF:1,x\nx.mp3\n", "a.m3u"},
        {"web_video_text_tracks", "WEBVTT\n\n00:00.000 --> 00:01.000\nhi\n", "a.vtt"},
        {"subrip_text", "1\r\n00:00:01,000 --> 00:00:02,000\r\nhi\r\n", "a.srt"},
        {"pcap_dump", hex("D4 C3 B2 A1 02 00 04 00"), "a.pcap"},
        {"small_web_format", "FWS" + hex("0A 10 00 00 00"), "a.swf"},
        {"bittorrent", "d8:announce35:udp://tracker.example:80/announce4:infod", "a.torrent"},
        {"plain_text", "just some words\nand another line\n", "a.txt"},
        {"plain_text", "caf\xC3\xA9 au lait\n", "b.txt"},
        {"arbitrary_binary_data", hex("00 01 02 03 04 05 06 07 08 09 FE FF"), "a.bin"},
        {"empty", "", "empty"},
    };
}

} // namespace kesra::test
