// The deleting destructors of the effects objects and of the kernel file objects: with flags 0
// the object is destroyed (everything it owns goes) but its own block stays for the caller;
// with flags 1 the block goes too. Reached through an embedded unknown, the whole object goes.
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/core/kernel/KernelPool.h"
#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/support/KernelFile.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/Eax1Reverb.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/graph/EaxPropertySet.h"
#include "driver/fx/engines/nodes/HalfBandStage.h"
#include "driver/fx/engines/nodes/PanPositionNode.h"
#include "driver/fx/engines/nodes/PositionNode.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"
#include "driver/fx/engines/reverb/ReverbMixClient.h"
#include "driver/fx/engines/reverb/ReverbPropertyBlock.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/StreamTestSupport.h"

namespace deleting_destructor_test {

// "System32\<name>", appended in steps: g++ 12 at -O2 misreads a sum of strings.
std::string SystemPath(const char* name) {
    std::string path = "System32\\";
    path += name;
    return path;
}

size_t LiveBlocks(ULONG mark = 0) {
    size_t n = 0;
    for (const HxPoolTagUsage& u : HxPoolOutstanding(mark)) {
        n += u.Blocks;
    }
    return n;
}

// One object made for a case: its start, its deleting destructor as reached, and how its
// block is freed when flags 0 kept it.
struct Made {
    void* start = nullptr;
    std::function<void*(ULONG)> destroy;
    void (*free)(void*) = AlignedFree;
};

// An effects object made by `new`, destroyed through the deleting destructor of T.
template <class T, class Base = T, class... Args>
Made Effects(Args... args) {
    T* object = new T(args...);
    Base* base = object;
    return {object, [base](ULONG flags) { return base->DeletingDestructor(flags); }};
}

struct Case {
    const char* name;
    // Whether every block the object owns is allocated when it is made (so that after flags 1
    // nothing made since is left), rather than partly by the filter it belongs to.
    bool standalone;
    std::function<Made(CWdmDriverContext*)> make;
};

void FreePool(void* p) {
    SafeFreePool(p);
}

const Case kCases[] = {
    {"CRateAdaptNode through its unknown", true,
     [](CWdmDriverContext*) { return Effects<CRateAdaptNode, CFilterUnknown>(); }},
    {"CHalfBandStage with its buffers", true,
     [](CWdmDriverContext*) {
         Made m = Effects<CHalfBandStage>();
         EXPECT_EQ(static_cast<CHalfBandStage*>(m.start)->Init(96000, nullptr, nullptr, nullptr,
                                                               nullptr, 0),
                   S_OK);
         return m;
     }},
    {"CReverbPropertyBlock with two client entries", true,
     [](CWdmDriverContext* filter) {
         Made m = Effects<CReverbPropertyBlock>(filter);
         auto* block = static_cast<CReverbPropertyBlock*>(m.start);
         static int a, b;
         EXPECT_EQ(block->AddClient(reinterpret_cast<CReverbClient*>(&a)), 1u);
         EXPECT_EQ(block->AddClient(reinterpret_cast<CReverbClient*>(&b)), 1u);
         return m;
     }},
    {"CEax1Reverb", true,
     [](CWdmDriverContext* filter) { return Effects<CEax1Reverb, CReverbPropertyBlock>(filter); }},
    {"CEax2Listener", true,
     [](CWdmDriverContext* filter) {
         return Effects<CEax2Listener, CReverbPropertyBlock>(filter);
     }},
    {"CReverbMixClient", true,
     [](CWdmDriverContext*) {
         return Effects<CReverbMixClient, CReverbClient>(
             static_cast<CReverbPropertyBlock*>(nullptr));
     }},
    {"CEax2Buffer", true,
     [](CWdmDriverContext*) {
         return Effects<CEax2Buffer, CReverbClient>(static_cast<CReverbPropertyBlock*>(nullptr));
     }},
    {"C3dSource with its buffers, through its unknown", true,
     [](CWdmDriverContext*) {
         Made m = Effects<C3dSource, CFilterUnknown>();
         EXPECT_EQ(static_cast<C3dSource*>(m.start)->Init(48000, 256, C3dSource::kStereo), 1u);
         return m;
     }},
    {"CPositionNode through its unknown", true,
     [](CWdmDriverContext*) { return Effects<CPositionNode, CFilterUnknown>(); }},
    {"CPanPositionNode through its unknown", true,
     [](CWdmDriverContext*) { return Effects<CPanPositionNode, CFilterUnknown>(); }},
    {"CEaxPropertySet", true,
     [](CWdmDriverContext* filter) {
         auto* set = new (AlignedAlloc(sizeof(CEaxPropertySet))) CEaxPropertySet(filter, nullptr);
         return Made{set, [set](ULONG flags) { return set->DeletingDestructor(flags); }};
     }},
    {"CVoice through its embedded unknown", false,
     [](CWdmDriverContext* filter) {
         static CTestDataSource source(4);
         const WAVEFORMATEXTENSIBLE f = PcmFormat(2, 48000, 16);
         IUnknown* out = nullptr;
         EXPECT_EQ(filter->CreateStream(&out, &source, &f.Format, 0, 0, nullptr), S_OK);
         CVoiceBase* voice = static_cast<CVoiceBase*>(static_cast<IVoiceControl*>(out));
         // The unknown sits inside the voice, not at its start.
         CFilterUnknown* unknown = voice->InnerUnknown();
         EXPECT_NE(static_cast<void*>(unknown), static_cast<void*>(voice));
         return Made{dynamic_cast<void*>(voice),
                     [unknown](ULONG flags) { return unknown->DeletingDestructor(flags); }};
     }},
    {"CKernelUnicodeString with its buffer", true,
     [](CWdmDriverContext*) {
         auto* s = new CKernelUnicodeString;
         EXPECT_TRUE(s->Set("\\SystemRoot\\System32\\a file"));
         EXPECT_NE(s->String().Buffer, nullptr);
         return Made{s, [s](ULONG flags) { return s->DeletingDestructor(flags); }, FreePool};
     }},
    {"CKernelFile with an open handle", true,
     [](CWdmDriverContext*) {
         auto* file = new CKernelFile;
         EXPECT_EQ(file->Open(SystemPath(kFilterDataName).c_str(), true, true), 1u);
         return Made{file, [file](ULONG flags) { return file->DeletingDestructor(flags); },
                     FreePool};
     }},
};

class DeletingDestructorTest : public StreamManagerFixture,
                               public testing::WithParamInterface<size_t> {};

TEST_P(DeletingDestructorTest, FlagsZeroKeepTheBlockAndFlagsOneFreeIt) {
    const Case& c = kCases[GetParam()];
    SCOPED_TRACE(c.name);
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Bytes(16, 1));
    const size_t handles = HxOpenHandles();
    for (ULONG flags : {0u, 1u}) {
        const ULONG mark = HxPoolMark();
        const size_t before = LiveBlocks();
        Made m = c.make(context);
        ASSERT_FALSE(HasFailure());
        ASSERT_GT(LiveBlocks(), before);
        const size_t made = LiveBlocks();
        EXPECT_EQ(m.destroy(flags), m.start) << "flags " << flags;
        EXPECT_EQ(HxOpenHandles(), handles) << "the file's handle stays open";
        if (flags == 0) {
            // Only the object's own block is left of it.
            if (c.standalone) {
                EXPECT_EQ(LiveBlocks(mark), 1u);
            }
            const size_t kept = LiveBlocks();
            m.free(m.start);
            EXPECT_EQ(LiveBlocks(), kept - 1);
        } else if (c.standalone) {
            EXPECT_EQ(LiveBlocks(mark), 0u);
        } else {
            EXPECT_LT(LiveBlocks(), made);
        }
        EXPECT_EQ(LiveBlocks(), before) << "flags " << flags;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, DeletingDestructorTest,
                         testing::Range<size_t>(0, sizeof(kCases) / sizeof(kCases[0])),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = kCases[info.param].name;
                             name = name.substr(0, name.find(' '));
                             return name + "_" + std::to_string(info.param);
                         });

// The stage's accessors: both crossfade ramps, and its position from 0 after set-up.
TEST(HalfBandStageAccessors, RampsAndPosition) {
    CHalfBandStage* stage = new CHalfBandStage;
    ASSERT_EQ(stage->Init(96000, nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(stage->Position(), 0u);
    for (ULONG i : {0u, 1u, 64u, 127u}) {
        EXPECT_FLOAT_EQ(stage->RisingRamp()[i], float(i) / 128.0f);
        EXPECT_FLOAT_EQ(stage->FallingRamp()[i], float(128 - i) / 128.0f);
    }
    delete stage;
}

}  // namespace deleting_destructor_test
