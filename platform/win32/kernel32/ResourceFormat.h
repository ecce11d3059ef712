// The compiled form of a module's resources, as tools/rc-lite writes it and the resource calls
// read it. All numbers are little-endian.
//
//   0   "HXRS"
//   4   u32 version (1)
//   8   u32 entry count
//   12  entries, 20 bytes each: u32 type, u32 name, u32 language, u32 data offset, u32 data size
//   ... names and data
//
// A type or name with bit 31 set is the offset of a name (u16 length, then that many UTF-16
// units, upper case); otherwise its low 16 bits are an ordinal. Data blocks are 8-byte aligned
// and hold the resource in the layout Windows gives it (DLGTEMPLATEEX, string blocks of 16,
// icon and cursor groups, raw bytes).
#pragma once

#include <cstdint>

namespace hx::win32::resource_format {

constexpr char kMagic[4] = {'H', 'X', 'R', 'S'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kEntrySize = 20;
constexpr uint32_t kNameFlag = 0x80000000u;
// Limits the reader holds every table to (a module's resources are small).
constexpr uint32_t kMaxEntries = 65536;
constexpr uint32_t kMaxNameLength = 256;

// Resource types by ordinal.
constexpr uint16_t kCursor = 1;
constexpr uint16_t kBitmap = 2;
constexpr uint16_t kIcon = 3;
constexpr uint16_t kMenu = 4;
constexpr uint16_t kDialog = 5;
constexpr uint16_t kString = 6;
constexpr uint16_t kRcData = 10;
constexpr uint16_t kGroupCursor = 12;
constexpr uint16_t kGroupIcon = 14;
constexpr uint16_t kDlgInit = 240;

}  // namespace hx::win32::resource_format
