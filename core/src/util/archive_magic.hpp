// The opening bytes of the archive formats, as the detector, the identification of ZIP containers
// and the readers look for them.
#pragma once

#include <string_view>

namespace kesra::util {

inline constexpr std::string_view kZipLocalMagic{"PK\x03\x04", 4};
inline constexpr std::string_view kZipCentralMagic{"PK\x01\x02", 4};
inline constexpr std::string_view kZipEndMagic{"PK\x05\x06", 4};
inline constexpr std::string_view kZipSpannedMagic{"PK\x07\x08", 4};
inline constexpr std::string_view kSevenZipMagic{"7z\xBC\xAF\x27\x1C", 6};
inline constexpr std::string_view kRarMagic{"Rar!\x1A\x07", 6}; // then 00 (RAR 4) or 01 00 (RAR 5)
inline constexpr std::string_view kCabMagic{"MSCF", 4};
inline constexpr std::string_view kCompoundFileMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

} // namespace kesra::util
