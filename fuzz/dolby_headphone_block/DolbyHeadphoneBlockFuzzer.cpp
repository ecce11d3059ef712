// The Dolby Headphone engine's block reader on its own: the input is one descrambled block
// (its header's length set to the input's size unless the first byte asks for the fuzzed one,
// which may only be shorter), in a buffer of exactly that size so that any read past the
// block shows. Every field and coefficient a parsed view promises is read back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + kFilterBlockHeaderBytes) {
        return 0;
    }
    const bool keepLength = data[0] & 1;
    std::vector<BYTE> block(data + 1, data + size);
    const ULONG actual = ULONG(block.size());
    // The loader only hands out blocks at least as long as their header says.
    if (!keepLength || FilterBlockLength(block.data()) > actual) {
        block[0] = BYTE(actual);
        block[1] = BYTE(actual >> 8);
        block[2] = BYTE(actual >> 16);
        block[3] = BYTE(actual >> 24);
    }
    ULONG rate = 0;
    LONG room = 0;
    DolbyHeadphoneBlock::ReadRateRoom(block.data(), &rate, &room);
    DolbyHeadphoneBlock view;
    if (!DolbyHeadphoneBlock::Parse(block.data(), &view)) {
        return 0;
    }
    float sum = 0.0f;
    for (float g : view.afSendGain) {
        sum += g;
    }
    ULONG marked = 0;
    for (ULONG c = 0; c < kDhSources; ++c) {
        marked += (view.nHeadMask >> c) & 1;
    }
    for (ULONG slot = 0; slot < marked; ++slot) {
        for (ULONG p = 0; p < kDhHeadPartitions; ++p) {
            for (ULONG ear = 0; ear < 2; ++ear) {
                for (ULONG j = 0; j < kDhBins; ++j) {
                    sum += view.HeadCoefficient(slot, p, ear, j);
                }
            }
        }
    }
    if (view.pRoom) {
        for (ULONG p = 0; p < kDhRoomPartitions; ++p) {
            for (ULONG ear = 0; ear < 2; ++ear) {
                for (ULONG j = 0; j < kDhBins; ++j) {
                    sum += view.RoomCoefficient(p, ear, j);
                }
            }
        }
    }
    for (ULONG n : view.anBinCount) {
        if (n > kDhMaxBinCount) {
            std::fprintf(stderr, "a bin count of %u passed\n", n);
            std::abort();
        }
    }
    if (!std::isfinite(sum)) {
        std::fprintf(stderr, "a parsed block carries values that do not sum to a number\n");
        std::abort();
    }
    return 0;
}
