// The engine-information record behind its key, and the filter's data tables at Init.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/context/EngineInfo.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/tests/FilterDataFile.h"
#include "driver/fx/tests/FilterTestSupport.h"

namespace {

// The bytes around the key word are 0x11, so a key that opens the record shows that the gate does
// not depend on them.
std::vector<BYTE> KeyBuffer(ULONG word) {
    std::vector<BYTE> key(kEngineInfoBytes, 0x11);
    std::memcpy(key.data() + kEngineInfoKeyOffset, &word, sizeof(word));
    return key;
}

// The 0xEE fill makes bytes that GetEngineInfo leaves unwritten recognisable in the result.
std::vector<BYTE> Info(CWdmDriverContext* context) {
    std::vector<BYTE> out(kEngineInfoBytes, 0xEE);
    context->GetEngineInfo(out.data());
    return out;
}

// One byte that differs from the fill is enough to count as unlocked, so a partly filled record
// does not pass as locked.
bool Locked(const std::vector<BYTE>& info) {
    for (BYTE b : info) {
        if (b != kEngineInfoLockedFill) {
            return false;
        }
    }
    return true;
}

}  // namespace

using EngineInfoTest = FilterTest;

TEST_F(EngineInfoTest, TheKeyUnlocksTheRecordUntilTheStreamManagerOpens) {
    EXPECT_TRUE(Locked(Info(context)));
    // Off by one, to show that a near match keeps the gate shut.
    context->SetQueryKey(KeyBuffer(kEngineInfoKey + 1).data());
    EXPECT_TRUE(Locked(Info(context)));

    context->SetQueryKey(KeyBuffer(kEngineInfoKey).data());
    const std::vector<BYTE> info = Info(context);
    EngineInfoRecord record;
    std::memcpy(&record, info.data(), sizeof(record));
    EXPECT_EQ(record.nMajor, 1u);
    EXPECT_EQ(record.nMinor, 10u);
    EXPECT_EQ(record.nBuild, 2216u);
    EXPECT_EQ(record.nReserved0, 0u);
    EXPECT_EQ(record.nReserved1, 0u);
    for (WCHAR c : record.szName) {
        EXPECT_EQ(c, 0);  // Init clears the engine name
    }
    // The literal has 12 characters and the rest of the array is zero. Comparing all 32 bytes
    // therefore also requires szVersion to be zero after the text.
    char version[32] = "4.12.01.2216";
    EXPECT_EQ(std::memcmp(record.szVersion, version, sizeof(version)), 0);

    // A wrong key closes the gate again; so does opening the stream manager.
    context->SetQueryKey(KeyBuffer(0).data());
    EXPECT_TRUE(Locked(Info(context)));
    context->SetQueryKey(KeyBuffer(kEngineInfoKey).data());
    EXPECT_FALSE(Locked(Info(context)));
    ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
    EXPECT_TRUE(Locked(Info(context)));
    ASSERT_EQ(filter->CloseStreamManager(), S_OK);
    host->ReleaseSink();
    // The second round shows that every opening locks the record, not just the first one after
    // Init.
    context->SetQueryKey(KeyBuffer(kEngineInfoKey).data());
    EXPECT_FALSE(Locked(Info(context)));
    ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
    EXPECT_TRUE(Locked(Info(context)));
    ASSERT_EQ(filter->CloseStreamManager(), S_OK);
}

TEST(FilterDataAtInitTest, AFilterKeepsTheTablesOfTheDataFileForItsLifetime) {
    // The root has to be in place, with the file in it, before the context is created, because the
    // tables are loaded during Init.
    filterdata::SystemRoot root;
    root.Put("System32", filterdata::Read(filterdata::CommittedFile()));
    CTestFilterHost* host = new CTestFilterHost;
    IEffectFilter* filter = nullptr;
    ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    ASSERT_NE(context->FilterTables(), nullptr);
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        EXPECT_NE(context->FilterTables()->Block(i), nullptr);
    }
    // The context pointer refers to this same object, so neither may be used after the count
    // reaches 0. The pool check that follows shows that the tables went with the filter.
    EXPECT_EQ(filter->Release(), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), 0u);
    host->Release();
}
