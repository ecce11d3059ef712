/*
 * Checks the aligned allocator, the reference-counted base object and the debug printing against a
 * pool that counts its blocks by tag and a debug output that can be read back. Allocator and
 * object tests compare the counts under the effects tag, so a leak shows up as a wrong number.
 * Pool failure is switched on for that tag and has to be switched off again before an allocation
 * that must succeed.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/support/DebugPrintf.h"
#include "driver/fx/support/FilterUnknown.h"

namespace {

constexpr GUID kSomeOtherIid = HX_GUID("D5D02360-CC29-11D4-AF01-0050044F07BE");

// Reads back the pool block's address, which AlignedAlloc keeps 24 bytes in front of its result.
uintptr_t StoredBlock(void* p) {
    void* block = nullptr;
    std::memcpy(&block, static_cast<char*>(p) - 24, sizeof(block));
    return reinterpret_cast<uintptr_t>(block);
}

TEST(AlignedAllocTest, EverySizeIsAlignedInsideItsPoolBlockAndFreedWhole) {
    for (SIZE_T size : {SIZE_T(0), SIZE_T(1), SIZE_T(3), SIZE_T(15), SIZE_T(16), SIZE_T(17),
                        SIZE_T(24), SIZE_T(39), SIZE_T(40), SIZE_T(100), SIZE_T(1000), SIZE_T(4095),
                        SIZE_T(65536), SIZE_T(1 << 20)}) {
        const size_t before = HxPoolBytesByTag(kFxPoolTag);
        void* p = AlignedAlloc(size);
        ASSERT_NE(p, nullptr) << size;
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        EXPECT_EQ(a % 16, 0u) << size;
        // The 40 extra bytes cover any block start: the 16 consecutive offsets 24 to 39 contain
        // exactly one that gives a multiple of 16, and even offset 39 leaves a byte over.
        EXPECT_EQ(HxPoolBytesByTag(kFxPoolTag), before + size + 40) << size;
        // The result lies 24 to 39 bytes into its pool block and its bytes fit in the block.
        const uintptr_t block = StoredBlock(p);
        EXPECT_GE(a - block, 24u) << size;
        EXPECT_LE(a - block, 39u) << size;
        EXPECT_LE(a + size, block + size + 40) << size;
        std::memset(p, 0xA5, size);
        AlignedFree(p);
        EXPECT_EQ(HxPoolBytesByTag(kFxPoolTag), before) << size;
    }
}

TEST(AlignedAllocTest, ExhaustedPoolAndOversizedRequestsGiveNull) {
    // Adding the 40 bytes would wrap this size round to 31, so it must be refused before a tiny
    // block is handed out.
    EXPECT_EQ(AlignedAlloc(SIZE_T(-1) - 8), nullptr);
    HxPoolFailTag(kFxPoolTag);
    EXPECT_EQ(AlignedAlloc(64), nullptr);
    HxPoolFailNone();
    AlignedFree(nullptr);
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), 0u);
}

// A derived object records its own destruction.
class CCounted : public CFilterUnknown {
public:
    CCounted(CFilterUnknown* outer, int* destroyed)
        : CFilterUnknown(outer), m_pDestroyed(destroyed) {}
    ~CCounted() override { ++*m_pDestroyed; }

private:
    int* m_pDestroyed;
};

TEST(FilterUnknownTest, CountsWithoutOuterAndDestroysAtZero) {
    int destroyed = 0;
    CCounted* object = new CCounted(nullptr, &destroyed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetOuterUnknown(), object);
    EXPECT_EQ(object->RefCount(), 0u);
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);

    // A non-null start value proves that the failed query itself writes null.
    void* itf = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(kSomeOtherIid, &itf), E_NOINTERFACE);
    EXPECT_EQ(itf, nullptr);
    // A successful query takes a reference, 2 to 3, so three releases are needed to reach zero.
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &itf), S_OK);
    EXPECT_EQ(itf, static_cast<IUnknown*>(object));
    EXPECT_EQ(object->RefCount(), 3u);

    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), 0u);
}

TEST(FilterUnknownTest, KeepsTheOuterUnknownItIsGiven) {
    int destroyed = 0;
    CCounted* outer = new CCounted(nullptr, &destroyed);
    CCounted* inner = new CCounted(outer, &destroyed);
    ASSERT_TRUE(outer && inner);
    EXPECT_EQ(inner->GetOuterUnknown(), outer);
    // No references were taken, so both are deleted directly; they share one counter, hence 2.
    delete inner;
    delete outer;
    EXPECT_EQ(destroyed, 2);
}

TEST(FilterUnknownTest, NewAnswersNullWhenThePoolIsExhausted) {
    int destroyed = 0;
    HxPoolFailTag(kFxPoolTag);
    // Operator new returns null here instead of throwing, so the constructor is skipped and no
    // destructor runs.
    EXPECT_EQ(new CCounted(nullptr, &destroyed), nullptr);
    HxPoolFailNone();
    EXPECT_EQ(destroyed, 0);
}

TEST(DebugPrintfTest, TruncatesToItsBufferAndFormatsTheFilterForm) {
    HxDebugClear();
    DebugPrintf("%s", std::string(400, 'x').c_str());
    EXPECT_EQ(HxDebugOutput(), std::string(kDebugPrintfBuffer - 1, 'x'));

    HxDebugClear();
    FilterTrace("CWdmDriverContext::SetSFXMode(%d)\n\n", 2);
    // The two trailing newlines come out as a single CR LF.
    EXPECT_EQ(HxDebugOutput(), ":0$\tCWdmDriverContext::SetSFXMode(2)\r\n");

    // A percent sign in the formatted text is printed, not interpreted.
    HxDebugClear();
    DebugPrintf("%s", "100%s");
    EXPECT_EQ(HxDebugOutput(), "100%s");
}

}  // namespace
