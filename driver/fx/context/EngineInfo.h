// The engine-information record that the wave filter's private information property hands
// out, and the key that unlocks it.
#pragma once

#include <ntdef.h>

// The caller's 84-byte key buffer carries this word at byte 12.
constexpr ULONG kEngineInfoKeyOffset = 12;
constexpr ULONG kEngineInfoKey = 0x5EC7A3D1;
// What the filter's gate word holds while the record is unlocked.
constexpr ULONG kEngineInfoGateOpen = 0x0A7E6E47;
// A locked record reads as this byte throughout.
constexpr BYTE kEngineInfoLockedFill = 0x42;

constexpr ULONG kEngineInfoMajor = 1;
constexpr ULONG kEngineInfoMinor = 10;
constexpr ULONG kEngineInfoBuild = 2216;
constexpr const char* kEngineInfoVersionText = "4.12.01.2216";

#pragma pack(push, 1)
struct EngineInfoRecord {
    ULONG nMajor;
    ULONG nMinor;
    ULONG nBuild;
    ULONG nReserved0;
    ULONG nReserved1;
    WCHAR szName[16];    // the filter's engine name
    char szVersion[32];  // NUL-padded
};
#pragma pack(pop)
static_assert(sizeof(EngineInfoRecord) == 84);
