// Coefficient blocks of the Dolby Headphone engine written from a description, data files made
// of them, and a table set loaded from such a file in a temporary system root.
#pragma once

#include <cstring>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

#include <wdm.h>

#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneBlock.h"

namespace dhtest {

using filterdata::Bytes;

struct BlockSpec {
    ULONG rate = 48000;
    LONG room = 1;
    LONG mode = 1;
    float send[kDhSources] = {0, 0, 0, 0, 0};
    float mix[kDhSources][2] = {};
    USHORT bins[kDhRoomPartitions] = {};
    BYTE mask = 0;
    bool room_part = false;
    float scale = 1.0f / 16384.0f;
    // Taps by (source, ear, tap 0..1023) for the head part and (ear, tap 0..6143) for the
    // room part, in coefficient units (value x scale is the tap).
    std::map<std::tuple<int, int, int>, SHORT> head;
    std::map<std::pair<int, int>, SHORT> room_taps;
    // Bytes cut from (or added to) the end after the coefficients.
    int trim = 0;
};

template <class T>
void Put(Bytes& b, ULONG at, T value) {
    std::memcpy(b.data() + at, &value, sizeof(value));
}

inline Bytes Body(const BlockSpec& s) {
    int marked = 0;
    for (int c = 0; c < int(kDhSources); ++c) {
        marked += (s.mask >> c) & 1;
    }
    const size_t headValues = size_t(marked) * kDhHeadPartitions * 2 * kDhBins;
    const size_t roomValues = s.room_part ? kDhRoomPartitions * 2 * kDhBins : 0;
    Bytes b(kDhCoefficientsAt + 2 * (headValues + roomValues), 0);
    Put(b, kDhRateAt, s.rate);
    Put(b, kDhRoomAt, s.room);
    Put(b, kDhModeAt, s.mode);
    for (ULONG c = 0; c < kDhSources; ++c) {
        Put(b, kDhSendGainAt + 4 * c, s.send[c]);
        Put(b, kDhMixAt + 8 * c, s.mix[c][0]);
        Put(b, kDhMixAt + 8 * c + 4, s.mix[c][1]);
    }
    for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
        Put(b, kDhBinCountAt + 2 * p, s.bins[p]);
    }
    b[kDhHeadMaskAt] = s.mask;
    b[kDhRoomFlagAt] = s.room_part ? 1 : 0;
    Put(b, kDhScaleAt, s.scale);
    int slot = 0;
    for (int c = 0; c < int(kDhSources); ++c) {
        if (!((s.mask >> c) & 1)) {
            continue;
        }
        for (const auto& [key, value] : s.head) {
            const auto [source, ear, tap] = key;
            if (source != c) {
                continue;
            }
            const int partition = tap / int(kDhBins);
            const size_t index = size_t(slot) * kDhHeadPartitions * 2 * kDhBins +
                                 size_t(partition * 2 + ear) * kDhBins + size_t(tap % kDhBins);
            Put(b, ULONG(kDhCoefficientsAt + 2 * index), value);
        }
        ++slot;
    }
    if (s.room_part) {
        for (const auto& [key, value] : s.room_taps) {
            const auto [ear, tap] = key;
            const int partition = tap / int(kDhBins);
            const size_t index =
                headValues + size_t(partition * 2 + ear) * kDhBins + size_t(tap % kDhBins);
            Put(b, ULONG(kDhCoefficientsAt + 2 * index), value);
        }
    }
    b.resize(size_t(int(b.size()) + s.trim));
    // The offsets above count the header, which the file writer adds.
    return Bytes(b.begin() + kFilterBlockHeaderBytes, b.end());
}

// A matrix block for an otherwise unused room, to fill a table to thirteen blocks.
inline BlockSpec Filler(LONG room) {
    BlockSpec s;
    s.rate = 0;
    s.room = room;
    s.mode = 0;
    return s;
}

// Thirteen blocks: `specs` first, fillers (rooms 100, 101, ...) after.
inline Bytes File(const std::vector<BlockSpec>& specs) {
    std::vector<Bytes> blocks;
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        const BlockSpec s = i < specs.size() ? specs[i] : Filler(LONG(100 + i));
        blocks.push_back(filterdata::Block(Body(s), i));
    }
    return filterdata::File(blocks);
}

// A table set loaded from `file` (null when the loader refuses it).
struct Tables {
    explicit Tables(const Bytes& file) {
        filterdata::SystemRoot root;
        root.Put("System32", file);
        set = new CFilterTableSet;
        if (set && !set->Load(kFilterDataName)) {
            delete set;
            set = nullptr;
        }
    }
    ~Tables() { delete set; }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    CFilterTableSet* set = nullptr;
};

}  // namespace dhtest
