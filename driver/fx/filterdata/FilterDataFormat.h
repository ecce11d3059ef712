// Layout of the filter data file: the coefficient blocks of the Dolby Headphone engine, stored
// scrambled one after the other behind a fixed lead-in. Shared by the loader, the engine that
// reads the blocks and the tools that write the file.
#pragma once

#include <ntdef.h>

// The file's module name, looked up under the system folders of the system root.
constexpr const char* kFilterDataName = "QviFltr.dll";
// Byte offset of the first block.
constexpr ULONG kFilterDataOffset = 24752;
constexpr ULONG kFilterBlockCount = 13;

// Every block starts with this header. Bytes 0 to 3 are the block's total length (header
// included, little-endian); 4 and 5 hold "FB", 6 the format version, 7 the block's index and
// 8 to 10 are zero. The loader reads only the length; the engine checks the rest.
constexpr ULONG kFilterBlockHeaderBytes = 11;
constexpr ULONG kFilterBlockVersion = 1;

inline ULONG FilterBlockLength(const BYTE* block) {
    return ULONG(block[0]) | ULONG(block[1]) << 8 | ULONG(block[2]) << 16 | ULONG(block[3]) << 24;
}
