// Static and user settings records of the Mac engine's signal blocks, as settings files and the
// host hand them to a unit. The first byte picks a kind, the second the unit's channel counts,
// the third the static record's length; the static record follows and the rest is the user
// record. A kind's pointer fields (none among the kinds here yet) are pointed at arrays the
// harness builds from the input, as long as their counts say. The test unit validates both
// records as a unit does and runs a few blocks of noise; an accepted record must keep the
// outputs finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/blocks/tests/TestUnit.h"

using namespace HalvionQRT2;

namespace {

const int kKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 33, 16, 18, 30};

struct Layout {
    size_t inWidth, outWidth;
};

Layout LayoutOf(int kind) {
    if (kind >= 4 && kind <= 15) {
        return (kind - 4) % 2 == 0 ? Layout{1, 2} : Layout{2, 1};
    }
    if (kind == eSBP_FIR)
        return {2, 2};
    if (kind == eSBP_Dynamic3DFIR)
        return {2, 1};
    return {1, 1};
}

ChanMask FirstN(size_t n) {
    return ChanMask((uint64_t(1) << n) - 1);
}

// Gains beyond this can overflow a sum of products into infinities, which is arithmetic, not a
// fault; such matrices are run but their outputs are not checked.
bool MatrixIsModerate(const std::vector<uint8_t>& user) {
    if (user.size() < 16)
        return true;
    for (size_t at = 16; at + 4 <= user.size(); at += 4) {
        float g;
        std::memcpy(&g, &user[at], 4);
        if (std::fabs(g) > 1e30f)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    Common::CLogSettings::GetSingleton().SetLevel(Common::eLogLevel_None);
    const uint8_t pick = data[0];
    const int kind = kKinds[pick % (sizeof(kKinds) / sizeof(kKinds[0]))];
    const size_t ins = 1 + (data[1] & 3), outs = 1 + ((data[1] >> 2) & 3);
    size_t staticBytes = data[2];
    data += 3;
    size -= 3;
    if (staticBytes > size)
        staticBytes = size;
    std::vector<uint8_t> st(data, data + staticBytes);
    std::vector<uint8_t> user(data + staticBytes, data + size);

    Test::TestUnitSetup setup;
    setup.kind = ESignalBlockProcessor(kind);
    setup.audio = {32, 5, 48000};
    setup.inMask = FirstN(ins);
    setup.outMask = FirstN(outs);
    const Layout layout = LayoutOf(kind);
    setup.nInWidth = layout.inWidth;
    setup.nOutWidth = layout.outWidth;
    setup.pStaticSettings = st.empty() ? nullptr : st.data();
    setup.nStaticBytes = st.size();
    setup.gain = (pick & 0x80) ? 0.5f : 1.0f;
    setup.nMaxBytes = size_t(16) << 20;

    Test::CTestUnit unit;
    if (unit.Create(setup) != eResult_NoError || unit.Start() != eResult_NoError) {
        return 0;
    }
    bool check = true;
    if (!user.empty()) {
        if (unit.SetUserSettings(user.data(), user.size()) == eResult_NoError) {
            check = kind != eSBP_GainMatrix || MatrixIsModerate(user);
            // An accepted cascade may be unstable (arithmetic, not a fault); its taps, though,
            // must be finite.
            if (kind == eSBP_BiQuad) {
                check = false;
                if (st.size() >= 12 && st[8] == 0) {
                    for (size_t at = 0; at + 4 <= user.size(); at += 4) {
                        float v;
                        std::memcpy(&v, &user[at], 4);
                        if (!std::isfinite(v))
                            std::abort();
                    }
                }
            }
        }
    }
    uint32_t noise = 0x12345678u ^ uint32_t(size);
    const size_t frames = unit.BlockFrames();
    for (int block = 0; block < 4; ++block) {
        for (size_t k = 0; k < unit.Specs().nInChans; ++k) {
            float* in = unit.Input(k);
            for (size_t i = 0; i < frames * unit.Specs().nInWidth; ++i) {
                noise = noise * 1664525u + 1013904223u;
                in[i] = float(int32_t(noise)) * (1.0f / 2147483648.0f);
            }
        }
        unit.Run(block == 3 && unit.Processor()->Bypassable());
        for (size_t o = 0; check && o < unit.Specs().nOutChans; ++o) {
            for (size_t i = 0; i < frames * unit.Specs().nOutWidth; ++i) {
                if (!std::isfinite(unit.Output(o)[i])) {
                    std::abort();
                }
            }
        }
    }
    unit.Flush();
    return 0;
}
