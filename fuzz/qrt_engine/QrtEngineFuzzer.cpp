// Sequences of an engine's setters and Process calls on a small fixed graph (a PassThrough
// stage and a GainMatrix stage): channel masks, block sizes up to 2^20, rates, host buffer
// lengths (a null input included), ClearBuffers, stage enabling and unit gains, three bytes an
// operation. The output of every call must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/SectionUnit.h"

using namespace HalvionQRT2;

namespace {

// Integers, masks and openers go in through this helper. It sets all 64 bits, so a 32-bit opener
// such as 1 leaves no stray upper bytes in the item.
DeclDataTypeU U(uint64_t v) {
    DeclDataTypeU d;
    d.u64 = v;
    return d;
}
// The whole item is cleared before the pointer is stored, so no bits stay undefined where pointers
// are narrower than 64 bits.
DeclDataTypeU P(const void* p) {
    DeclDataTypeU d;
    d.u64 = 0;
    d.ptr = p;
    return d;
}

// The graph is a tree written flat. Each opener (1, 2, 4, 8) is followed by its name and fields,
// and is closed by 0x1000 | opener, innermost first: 0x1008, 0x1004, 0x1002, and 0x1001 last. A
// closer that is moved or dropped changes the nesting.
unsigned long RegisterGraph() {
    // Static, so the record that the matrix unit points to outlives this call. Its first field
    // states its own size.
    static const SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 8, 8, 0};
    const DeclDataTypeU items[] = {U(1),
                                   P("qrt"),
                                   U(2),
                                   P("gain_stage"),
                                   U(0),
                                   U(4),
                                   P("gain_section"),
                                   U(eSBP_PassThrough),
                                   U(0),
                                   U(8),
                                   P("gain_unit"),
                                   P(nullptr),
                                   U(0),
                                   U(0),
                                   U(0x1008),
                                   U(0x1004),
                                   U(0x1002),
                                   U(2),
                                   P("matrix_stage"),
                                   U(0x80),
                                   U(4),
                                   P("matrix_section"),
                                   U(eSBP_GainMatrix),
                                   U(0),
                                   U(8),
                                   P("matrix_unit"),
                                   P(&matrix),
                                   U(0x3),
                                   U(0x3),
                                   U(0x1008),
                                   U(0x1004),
                                   U(0x1002),
                                   U(0x1001)};
    unsigned long id = 0;
    // No input plays a part here, so a refusal means the harness itself is broken, and it stops
    // instead of skipping every run.
    if (DescriptorReg(items, sizeof(items) / sizeof(items[0]), &id) != eResult_NoError)
        std::abort();
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once, on the first input, with Initialize ahead of the registration. Later inputs share
    // the id but each builds its own engine.
    static unsigned long id = [] {
        Initialize();
        return RegisterGraph();
    }();
    CHalvionQRT* engine = nullptr;
    if (QRTCreate(&engine) != eResult_NoError)
        return 0;
    engine->SetDescriptor(id, nullptr);
    std::vector<float> in, out;
    // One or two bytes left over at the end are ignored.
    for (size_t i = 0; i + 2 < size; i += 3) {
        const uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
        switch (op % 8) {
            case 0:
                engine->SetChannels(a, b);
                break;
            case 1:
                // The shift is 0 to 20: a = 255 gives 255 % 21 = 3, a block of 8.
                engine->SetBlockSize(uint64_t(1) << (a % 21));
                break;
            case 2:
                // Covers zero and sizes that are no power of two: a = 1, b = 44 gives 300.
                engine->SetBlockSize(uint64_t(a) * 256 + b);
                break;
            case 3:
                engine->SetFrequency(uint64_t(a) * 1000 + b);
                break;
            case 4:
                engine->SetEnabledStages(a & 3, false);
                break;
            case 5:
                engine->ClearBuffers();
                break;
            case 6: {
                // The path repeats the names given in RegisterGraph. If they drift apart, the
                // lookup fails and this operation quietly does nothing.
                auto* unit = static_cast<CSectionUnit*>(
                    engine->GetSectionUnit("gain_stage/gain_section/gain_unit"));
                if (unit != nullptr)
                    unit->SetGain(float(a) / 64.0f);
                break;
            }
            default: {
                // From 0 to 4095 frames, mostly not whole blocks: a = 2, b = 5 gives 37.
                const size_t frames = size_t(a) * 16 + b % 16;
                // The masks are read back before each call because operation 0 may have changed
                // them, and both buffers are sized from these counts.
                const size_t ins = ChanMask(engine->GetChannels(kQRTSide_Input)).count();
                const size_t outs = ChanMask(engine->GetChannels(kQRTSide_Output)).count();
                in.assign(frames * ins, 0.5f);
                out.assign(frames * outs, 0.0f);
                // Bit 3 is free once op % 8 is 7: op 7 passes the input, op 15 passes null.
                engine->Process((op & 8) ? nullptr : in.data(), static_cast<unsigned long>(frames),
                                out.data());
                // The input is a constant 0.5 and the gains stay below 4, so an infinity or NaN
                // can only arise inside the engine.
                for (float x : out) {
                    if (!std::isfinite(x))
                        std::abort();
                }
            }
        }
    }
    QRTRelease(engine);
    return 0;
}
