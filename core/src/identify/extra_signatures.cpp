// The extra signatures: formats the detector does not know, tried on text and unnamed bytes.
#include <array>

#include "kesra/classify.hpp"

namespace kesra {
namespace {

using namespace std::string_view_literals;
using K = FileKind;

// Builds a matcher for one fixed offset, counted from the start of the data also for children. The
// result keeps views of the pattern and the child array, so children need static storage and stand
// before their parent. A pattern with a NUL byte needs the sv suffix, since a plain literal would
// end at that NUL.
constexpr MagicMatcher at(std::string_view pattern, std::uint32_t offset, std::span<const MagicMatcher> children = {}) {
    return {pattern, children, std::nullopt, offset, offset, false};
}

constexpr std::array kE57{at("ASTM-E57", 0)};
// RIFF also starts WAV and AVI files, so the form type at offset 8, behind the four-byte chunk
// size, decides. The children are alternatives: four different texts cannot stand at the same
// offset.
constexpr std::array kCdrForm{at("CDR", 8), at("cdr", 8), at("DES", 8), at("des", 8)};
constexpr std::array kCdr{at("RIFF", 0, kCdrForm)};
// Without sv these patterns would shrink to "caff", or to "caff" and one byte, and the variants
// would no longer be told apart.
constexpr std::array kCaf{at("caff\x00\x00"sv, 0), at("caff\x00\x01"sv, 0), at("caff\x00\x02"sv, 0),
                          at("caff\x40\x00"sv, 0), at("caff\x80\x00"sv, 0)};
constexpr std::array kWarc{at("WARC/", 0)};
// The tail is 26 bytes long, so data shorter than 525 + 26 = 551 bytes cannot match the FileMaker
// row.
constexpr std::array kFmpTail{at("HBAM2101OCT99\xC1\x02H\x07Pro 7.0\xC0\xC0", 525)};
constexpr std::array kFmp{at("\xC0HBAM7", 14, kFmpTail)};
// The offset skips the 11 characters "(This file " that open the usual BinHex banner.
constexpr std::array kBinHex{at("must be converted with BinHex", 11)};
constexpr std::array kStata{at("<stata_dta><header><release>", 0), at("<stata_dta>", 0)};
constexpr std::array kMif{at("<MakerFile", 0),       at("<MIFFile", 0), at("<MakerDictionary", 0),
                          at("<MakerScreenFont", 0), at("<MML", 0),     at("<Book", 0),
                          at("<Maker", 0)};
// The OneNote arrays form a chain, innermost first because each parent refers to its child.
// Together they test 16 adjacent bytes: 0 to 3, 4 to 5, 6 to 7 and 8 to 15.
constexpr std::array kOneNote4{at("\xAE\xB1\x53\x78\xD0\x29\x96\xD3", 8)};
constexpr std::array kOneNote3{at("\xA7\x4D", 6, kOneNote4)};
constexpr std::array kOneNote2{at("\x8C\xD8", 4, kOneNote3)};
constexpr std::array kOneNote{at("\xE4\x52\x5C\x7B", 0, kOneNote2)};
constexpr std::array kLwp{at("WordPro\x00"sv, 0), at("WordPro\x0D\xFB", 0)};
constexpr std::array kSzdd{at("SZDD\x88\xF0\x27\x33\x41", 0)};
// The pattern begins with a NUL, so without sv it would be empty.
constexpr std::array kWk4{at("\x00\x00\x1A\x00\x02\x10\x04\x00"sv, 0)};
constexpr std::array kSav{at("$FL2@(#)", 0)};
// HDF4 and HDF5 share one row although their signatures have nothing in common.
constexpr std::array kHdf{at("\x0E\x03\x13\x01", 0), at("\x89HDF\x0D\x0A\x1A", 0)};
constexpr std::array kLasVersion{at("\x01\x01", 24), at("\x01\x02", 24)};
constexpr std::array kLas{at("LASF", 0, kLasVersion)};
// Byte 7 of a GRIB message is its edition number. Bytes 4 to 6 are left untested because their
// meaning depends on the edition.
constexpr std::array kGrib1{at("\x01", 7)};
constexpr std::array kGrib2{at("\x02", 7)};
constexpr std::array kGrib{at("GRIB", 0, kGrib1), at("GRIB", 0, kGrib2)};
constexpr std::array kFdf{at("%FDF-", 0)};
// AppleDouble and AppleSingle differ in the fourth byte alone, 07 against 00, so the full four
// bytes must be compared. Both patterns start with a NUL and need sv.
constexpr std::array kAppleDouble{at("\x00\x05\x16\x07"sv, 0)};
constexpr std::array kAppleSingle{at("\x00\x05\x16\x00"sv, 0)};
constexpr std::array kTnef{at("\x78\x9F\x3E\x22", 0)};
// The classic format and its 64-bit offset variant. netCDF-4 files are HDF5 files and carry that
// signature instead.
constexpr std::array kNetCdf{at("CDF\x01", 0), at("CDF\x02", 0)};
constexpr std::array kZim{at("ZIM\x04", 0)};
constexpr std::array kXpt{at("HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!", 0)};

// The rows hold views of the matcher arrays above, and to_array takes the row count from the list.
// References are separated by a semicolon and a space; a semicolon without a space, as in
// ";version=4", belongs to the entry itself. A reference text split over several literals keeps
// its separator at the end of each piece but the last. The closing flag is true in exactly those
// rows whose references include a pronom entry.
constexpr std::array kRows = std::to_array<ExtraSignature>({
    {"e57", "ASTM E57 3D Imaging Data", "E57", "model/e57", "e57", "tika:model/e57; pronom:fmt/643", kE57, K::model, true},
    {"coreldraw", "CorelDRAW Drawing", "CDR", "application/coreldraw", "cdr",
     "tika:application/coreldraw; pronom:fmt/1924; pronom:fmt/427; pronom:fmt/428; pronom:fmt/464; pronom:fmt/465; "
     "pronom:x-fmt/29; pronom:x-fmt/291; pronom:x-fmt/292; pronom:x-fmt/374; pronom:x-fmt/375; pronom:x-fmt/378; "
     "pronom:x-fmt/379",
     kCdr, K::image, true},
    {"core_audio_format", "Core Audio Format", "CAF", "audio/x-caf", "caf", "tika:audio/x-caf; pronom:fmt/416", kCaf,
     K::audio, true},
    {"warc", "Web ARChive", "WARC", "application/warc", "warc",
     "tika:application/warc; pronom:fmt/1281; pronom:fmt/1355; pronom:fmt/289", kWarc, K::archive, true},
    {"filemaker_pro", "FileMaker Pro Database", "FP7", "application/x-filemaker", "fp7",
     "tika:application/x-filemaker; pronom:fmt/1237; pronom:fmt/194", kFmp, K::database, true},
    {"binhex", "BinHex 4.0", "HQX", "application/mac-binhex40", "hqx", "tika:application/mac-binhex40; pronom:x-fmt/416",
     kBinHex, K::compressed, true},
    {"stata_dta", "Stata Dataset", "DTA", "application/x-stata-dta", "dta",
     "tika:application/x-stata-dta; pronom:fmt/1036; pronom:fmt/1037", kStata, K::database, true},
    {"framemaker_mif", "FrameMaker Interchange Format", "MIF", "application/vnd.mif", "mif",
     "tika:application/vnd.mif; pronom:x-fmt/162", kMif, K::document, true},
    {"microsoft_onenote", "Microsoft OneNote", "ONE", "application/onenote", "one",
     "tika:application/onenote;format=one; pronom:fmt/637", kOneNote, K::document, true},
    {"lotus_word_pro", "Lotus Word Pro Document", "LWP", "application/vnd.lotus-wordpro", "lwp",
     "tika:application/vnd.lotus-wordpro; pronom:fmt/340; pronom:x-fmt/340", kLwp, K::document, true},
    {"ms_compress_szdd", "Microsoft Compressed File (SZDD)", "SZDD", "application/x-ms-compress-szdd", "ex_",
     "tika:application/x-ms-compress-szdd; pronom:fmt/462", kSzdd, K::compressed, true},
    {"lotus_123", "Lotus 1-2-3 Worksheet", "WK4", "application/vnd.lotus-1-2-3", "wk4",
     "tika:application/vnd.lotus-1-2-3;version=4; pronom:x-fmt/116", kWk4, K::spreadsheet, true},
    {"spss_sav", "SPSS Data File", "SAV", "application/x-spss-sav", "sav", "tika:application/x-spss-sav; pronom:fmt/638",
     kSav, K::database, true},
    {"hdf", "Hierarchical Data Format", "HDF", "application/x-hdf", "hdf",
     "tika:application/x-hdf; pronom:fmt/1041; pronom:fmt/286; pronom:fmt/287; pronom:fmt/807", kHdf, K::database, true},
    {"las_lidar", "LAS Lidar Point Cloud", "LAS", "application/x-asprs", "las",
     "tika:application/x-asprs; pronom:fmt/368; pronom:fmt/369; pronom:fmt/370", kLas, K::model, true},
    {"grib", "GRIB Meteorological Data", "GRIB", "application/x-grib", "grb",
     "tika:application/x-grib; pronom:fmt/284; pronom:fmt/285", kGrib, K::database, true},
    {"pdf_forms_data", "Forms Data Format", "FDF", "application/vnd.fdf", "fdf", "tika:application/vnd.fdf; pronom:fmt/1500",
     kFdf, K::document, true},
    {"appledouble", "AppleDouble", "AppleDouble", "multipart/appledouble", "_",
     "tika:multipart/appledouble; pronom:fmt/503; pronom:fmt/966", kAppleDouble, K::other, true},
    {"applesingle", "AppleSingle", "AppleSingle", "application/applefile", "as",
     "tika:application/applefile; pronom:fmt/967; pronom:fmt/968", kAppleSingle, K::other, true},
    {"ms_tnef", "Transport Neutral Encapsulation Format (winmail.dat)", "TNEF", "application/vnd.ms-tnef", "dat",
     "tika:application/vnd.ms-tnef; spec:https://learn.microsoft.com/en-us/openspecs/exchange_server_protocols/ms-oxtnef/",
     kTnef, K::other, false},
    {"netcdf", "Network Common Data Form (classic)", "NetCDF", "application/x-netcdf", "nc",
     "tika:application/x-netcdf; pronom:fmt/282; pronom:fmt/283", kNetCdf, K::database, true},
    {"zim", "ZIM (offline web content)", "ZIM", "application/x-zim", "zim",
     "tika:application/x-zim; spec:https://wiki.openzim.org/wiki/ZIM_file_format", kZim, K::archive, false},
    {"sas_xport", "SAS Transport File (XPORT)", "XPT", "application/x-sas-xport", "xpt",
     "tika:application/x-sas-xport; spec:https://support.sas.com/techsup/technote/ts140.pdf", kXpt, K::database, false},
});

} // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const ExtraSignature> extra_signatures() { return kRows; }

} // namespace kesra
