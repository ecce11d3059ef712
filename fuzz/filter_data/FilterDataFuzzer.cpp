// The filter data file as the effects filter finds it in the system folders: fuzzed file
// content through CFilterTableSet::Load (CKernelFile and the descrambler under it), then, when
// the set loads, the Dolby Headphone engine set up from its blocks and run over a few blocks
// in every room and rate the blocks name. The first input byte picks the folder and whether
// the harness adds the lead-in and scrambles the rest (so that the fuzzer reaches the block
// headers and contents) or the bytes are the file as they stand.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/filterdata/FilterDataScrambler.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphone.h"
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneBlock.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

hxfuzz::TempRoot* g_root = nullptr;

const std::string kSystemFile = std::string("System/") + kFilterDataName;
const std::string kSystem32File = std::string("System32/") + kFilterDataName;

// Runs the engine over the loaded set: every block's own room and rate, a few blocks of
// signal each, and the output must stay finite.
void RunEngine(const CFilterTableSet* set, const uint8_t* data, size_t size) {
    CEffectParamBlock* params = new CEffectParamBlock(nullptr);
    if (!params) {
        return;
    }
    params->m_nSpeakerConfigCode = 1;
    params->m_bDolbyHpEnable = 1;
    CDolbyHeadphone* engine = new CDolbyHeadphone(set, nullptr, params);
    if (engine && engine->CreateFft() && engine->Reset()) {
        static float channels[8][128];
        float* planes[8];
        for (ULONG c = 0; c < 8; ++c) {
            planes[c] = channels[c];
        }
        ULONG x = 1;
        for (ULONG i = 0; i < kFilterBlockCount; ++i) {
            ULONG rate = 0;
            LONG room = 0;
            if (!DolbyHeadphoneBlock::ReadRateRoom(set->Block(i), &rate, &room)) {
                continue;
            }
            DolbyHeadphoneBlock view;
            DolbyHeadphoneBlock::Parse(set->Block(i), &view);
            engine->SetRoom(room, rate);
            for (ULONG call = 0; call < 8; ++call) {
                for (ULONG c = 0; c < 8; ++c) {
                    for (float& v : channels[c]) {
                        x = x * 1664525u + 1013904223u;
                        v = float(int(x >> 8) % 65536 - 32768);
                    }
                }
                engine->Process(planes, planes, 128);
                for (ULONG c = 0; c < 2; ++c) {
                    for (float v : channels[c]) {
                        if (!std::isfinite(v)) {
                            std::fprintf(stderr, "block %u (room %d, rate %u) renders %g\n", i,
                                         int(room), rate, double(v));
                            std::abort();
                        }
                    }
                }
            }
        }
    }
    if (engine) {
        engine->FreeFft();
        delete engine;
    }
    delete params;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    g_root = &root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    hxfuzz::VerifierScope verifier;
    const uint8_t mode = data[0];
    ++data;
    --size;
    std::vector<BYTE> file;
    if (mode & 1) {
        file.assign(data, data + size);
    } else {
        // The lead-in, then the bytes scrambled in one stream as a real file is.
        file.assign(kFilterDataOffset, 0);
        file.insert(file.end(), data, data + size);
        char key[CFilterDataScrambler::kMaxKey];
        CFilterDataScrambler::BuildKey(kFilterDataName, key);
        CFilterDataScrambler scrambler(key);
        scrambler.Apply(file.data() + kFilterDataOffset, ULONG(size));
    }
    g_root->Remove(kSystemFile);
    g_root->Remove(kSystem32File);
    // 0: "System" only; 1: "System32" only; 2: both, "System" holding an empty file.
    switch ((mode >> 1) % 3) {
        case 0:
            g_root->Put(kSystemFile, file.data(), file.size());
            break;
        case 1:
            g_root->Put(kSystem32File, file.data(), file.size());
            break;
        default:
            g_root->Put(kSystemFile, nullptr, 0);
            g_root->Put(kSystem32File, file.data(), file.size());
            break;
    }

    const size_t handles = HxOpenHandles();
    CFilterTableSet* set = new CFilterTableSet;
    if (set) {
        const ULONG loaded = set->Load(kFilterDataName);
        const BYTE* blocks[kFilterBlockCount];
        if (set->CopyTo(blocks) != loaded) {
            std::fprintf(stderr, "Load answered %u but the set says otherwise\n", loaded);
            std::abort();
        }
        if (loaded) {
            for (ULONG i = 0; i < kFilterBlockCount; ++i) {
                // Every block must hold its own header and the length it claims.
                const ULONG length = FilterBlockLength(blocks[i]);
                if (length < kFilterBlockHeaderBytes || length > file.size()) {
                    std::fprintf(stderr, "block %u kept with length %u\n", i, length);
                    std::abort();
                }
            }
            RunEngine(set, data, size);
        }
        delete set;
    }
    if (HxOpenHandles() != handles) {
        std::fprintf(stderr, "the loader left a handle open\n");
        std::abort();
    }
    verifier.Check();
    HxDebugClear();
    return 0;
}
