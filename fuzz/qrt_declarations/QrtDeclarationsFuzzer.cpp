// Graph declarations as the engine's clients write them: the input picks, two bytes an item,
// declarators and closers, processor kinds, masks and counts, and pointer items from a table of
// names (valid, unnamed, with a delimiter) and static settings records (valid, short, null).
// Every declaration the parser accepts with an engine root builds an engine, which lays out
// every stage and processes a block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/RoutingBlocks.h"
#include "mac/engine/graph/HalvionQRT.h"

using namespace HalvionQRT2;

namespace {

const char* const kNames[] = {"stage", "section", "unit", "NoName", "", nullptr,
                              "a/b",   "root",    "x"};

struct Records {
    SBP::GainMatrix::StaticSettings matrix{{sizeof(matrix)}, 2, 2, 0};
    SBP::Mix::StaticSettings mix{{sizeof(mix)}, 1};
    SBP::Dispatch::StaticSettings dispatch{{sizeof(dispatch)}, 0};
    SBP::Delay::StaticSettings delay{};
    uint64_t shortRecord[1] = {4};
    uint64_t header[1] = {8};
    Records() {
        delay.header.nBytes = sizeof(delay);
        delay.maxDelay.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(100));
        delay.defaultDelay = delay.maxDelay;
    }
};

const uint32_t kWords[] = {1,      2,      4,      8,      16,     32,     0x1001, 0x1002,
                           0x1004, 0x1008, 0x1010, 0x1020, 0,      3,      33,     17};

bool s_started = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Records records;
    if (!s_started) {
        Initialize();
        s_started = true;
    }
    const void* const statics[] = {nullptr,          &records.matrix, &records.mix,
                                   &records.dispatch, &records.delay, records.shortRecord,
                                   records.header};
    std::vector<DeclDataTypeU> items;
    for (size_t i = 0; i + 1 < size && items.size() < 512; i += 2) {
        DeclDataTypeU d;
        d.u64 = 0;
        const uint8_t a = data[i], b = data[i + 1];
        switch (a % 5) {
        case 0: d.u32 = kWords[b % 16]; break;
        case 1: d.ptr = kNames[b % 9]; break;
        case 2: d.ptr = statics[b % 7]; break;
        case 3: d.u64 = b; break;  // masks, kinds, counts
        default: d.u64 = uint64_t(b) << (a % 64); break;
        }
        items.push_back(d);
    }
    unsigned long id = 0;
    if (DescriptorReg(items.data(), static_cast<unsigned long>(items.size()), &id) !=
        eResult_NoError) {
        return 0;
    }
    ADescriptor* d = nullptr;
    GetDescriptor(id, d);
    if (d != nullptr && d->GetType() == kQRTDesc_HalvionQRT) {
        CHalvionQRT* engine = nullptr;
        if (QRTCreate(&engine) == eResult_NoError) {
            if (engine->SetDescriptor(id, nullptr) == eResult_NoError) {
                engine->SetBlockSize(16);
                engine->SetChannels(0xF, 0xF);
                engine->SetEnabledStages(~uint64_t(0), false);
                std::vector<float> in(4 * 32, 0.25f), out(4 * 32);
                engine->Process(in.data(), 32, out.data());
                engine->Process(nullptr, 32, out.data());
            }
            QRTRelease(engine);
        }
    }
    // The registry keeps registrations for the life of a process; the harness drops its own.
    auto it = g_mpDescriptors.find(id);
    if (it != g_mpDescriptors.end()) {
        delete it->second;
        g_mpDescriptors.erase(it);
    }
    return 0;
}
