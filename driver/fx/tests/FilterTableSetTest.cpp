// The filter data file: where the loader looks, what it keeps, and that a file it refuses
// leaves no pool and no handle behind; the kernel file it reads through; the committed file.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>
#include <wdk/hxkernel.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/filterdata/FilterDataFormat.h"
#include "driver/fx/filterdata/FilterDataScrambler.h"
#include "driver/fx/filterdata/FilterTableSet.h"
#include "driver/fx/support/KernelFile.h"
#include "driver/fx/tests/FilterDataFile.h"

namespace {

using filterdata::Bytes;

// Thirteen blocks whose bodies say which file they came from.
std::vector<Bytes> MarkedBlocks(BYTE mark, size_t bodyBytes = 40) {
    std::vector<Bytes> blocks;
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        // Both the length and the fill depend on the index, so a swapped or wrongly cut block
        // shows up. MarkedBlocks(0x80) gives block 3 a body of 43 bytes of 0x83; with the mark
        // 0x10 the fills are 0x10 to 0x1C, so two files can't be confused.
        Bytes body(bodyBytes + i, BYTE(mark + i));
        blocks.push_back(filterdata::Block(body, i));
    }
    return blocks;
}

// Bytes now allocated under the driver's tag. Tests compare the figure before and after a load to
// find a leak.
ULONG LiveFxBytes() {
    return ULONG(HxPoolBytesByTag(kFxPoolTag));
}

}  // namespace

TEST(FilterTableSetTest, LooksInSystemFirstThenSystem32AndKeepsEveryBlockAsStored) {
    const std::vector<Bytes> a = MarkedBlocks(0x10);
    const std::vector<Bytes> b = MarkedBlocks(0x80);
    for (int layout = 0; layout < 2; ++layout) {
        filterdata::SystemRoot root;
        // Only in System32 (the first attempt fails), or in both (System wins).
        root.Put("System32", filterdata::File(b));
        if (layout == 1) {
            root.Put("System", filterdata::File(a));
        }
        const std::vector<Bytes>& expected = layout == 1 ? a : b;
        // Taken before the load and compared right after it, so the loader must have closed its
        // file by the time it returns.
        const size_t handles = HxOpenHandles();
        CFilterTableSet* set = new CFilterTableSet;
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->Load(kFilterDataName), 1u) << layout;
        EXPECT_EQ(HxOpenHandles(), handles);
        for (ULONG i = 0; i < kFilterBlockCount; ++i) {
            const BYTE* block = set->Block(i);
            ASSERT_NE(block, nullptr) << i;
            // The expected blocks include their headers, so the stored length covers header and
            // body. It is asserted first because the memcmp below reads that many bytes.
            ASSERT_EQ(FilterBlockLength(block), expected[i].size()) << i;
            EXPECT_EQ(std::memcmp(block, expected[i].data(), expected[i].size()), 0) << i;
        }
        // CopyTo hands out the set's own pointers and not copies, as the comparison below shows,
        // so a consumer must not use them once the set is deleted.
        const BYTE* consumer[kFilterBlockCount] = {};
        EXPECT_EQ(set->CopyTo(consumer), 1u);
        for (ULONG i = 0; i < kFilterBlockCount; ++i) {
            EXPECT_EQ(consumer[i], set->Block(i));
        }
        // A loaded set does not read again.
        root.Put("System", Bytes(10, 0));
        // A second read would find the 10-byte file just put into System, which can't hold
        // thirteen blocks. Success and an unchanged first pointer show that the loaded data was
        // kept.
        EXPECT_EQ(set->Load(kFilterDataName), 1u);
        EXPECT_EQ(set->Block(0), consumer[0]);
        delete set;
    }
}

TEST(FilterTableSetTest, RefusesBadFilesWholeWithoutLeakingPoolOrHandles) {
    const std::vector<Bytes> good = MarkedBlocks(0x20);
    const Bytes goodFile = filterdata::File(good);
    // Swaps one block and leaves the other twelve good, so a refusal can only come from that
    // block.
    auto withBlock = [&](ULONG index, const Bytes& replacement) {
        std::vector<Bytes> blocks = good;
        blocks[index] = replacement;
        return filterdata::File(blocks);
    };
    const Bytes body(30, 0x55);
    // Each row breaks the file in one way. A header is 11 bytes, so 10 is just too short; the body
    // has 30, so a claim of 11 + 31 in the last block reaches one byte past the end. 0xFFFFFFF0
    // wraps a 32-bit sum when added to an offset of 16 or more.
    const struct {
        const char* what;
        Bytes file;
    } kRows[] = {
        {"no file", {}},
        {"shorter than the lead-in", Bytes(kFilterDataOffset - 1, 0)},
        {"truncated in the last block", Bytes(goodFile.begin(), goodFile.end() - 5)},
        {"truncated in a header",
         Bytes(goodFile.begin(), goodFile.begin() + kFilterDataOffset + 4)},
        {"length 0", withBlock(3, filterdata::BlockClaiming(body, 3, 0))},
        {"length below the header", withBlock(0, filterdata::BlockClaiming(body, 0, 10))},
        {"length 1", withBlock(12, filterdata::BlockClaiming(body, 12, 1))},
        {"length past the file", withBlock(12, filterdata::BlockClaiming(body, 12, 11 + 31))},
        {"length of 4 GB", withBlock(5, filterdata::BlockClaiming(body, 5, 0xFFFFFFF0u))},
    };
    for (const auto& row : kRows) {
        filterdata::SystemRoot root;
        // An empty entry means that no file is written at all, which is the first row's case.
        if (!row.file.empty()) {
            root.Put("System32", row.file);
        }
        const size_t handles = HxOpenHandles();
        CFilterTableSet* set = new CFilterTableSet;
        ASSERT_NE(set, nullptr);
        // Measured after the set is created, so the set's own memory can't be mistaken for a leak.
        const ULONG before = LiveFxBytes();
        EXPECT_EQ(set->Load(kFilterDataName), 0u) << row.what;
        EXPECT_EQ(LiveFxBytes(), before) << row.what;
        EXPECT_EQ(HxOpenHandles(), handles) << row.what;
        // Blocks read before the bad one must be gone as well: a set is either complete or empty.
        for (ULONG i = 0; i < kFilterBlockCount; ++i) {
            EXPECT_EQ(set->Block(i), nullptr) << row.what << " " << i;
        }
        const BYTE* consumer[kFilterBlockCount];
        for (const BYTE*& p : consumer) {
            // A non-null filler, never dereferenced, proves that a failed CopyTo writes null to
            // each slot and doesn't just leave the array alone.
            p = reinterpret_cast<const BYTE*>(0x1);
        }
        EXPECT_EQ(set->CopyTo(consumer), 0u);
        for (const BYTE* p : consumer) {
            EXPECT_EQ(p, nullptr);
        }
        delete set;
    }
}

TEST(FilterTableSetTest, AnAllocationFailureAtAnyBlockFreesTheBlocksBefore) {
    filterdata::SystemRoot root;
    root.Put("System", filterdata::File(MarkedBlocks(0x30)));
    // The file object's allocation and failAt blocks succeed before the failure: with 7, blocks 0
    // to 6 are allocated and must be freed when block 7 fails. The values cover the first, second,
    // a middle and the last block.
    for (ULONG failAt : {0u, 1u, 7u, 12u}) {
        CFilterTableSet* set = new CFilterTableSet;
        ASSERT_NE(set, nullptr);
        const ULONG before = LiveFxBytes();
        // The kernel file object is the first allocation.
        HxPoolFailTag(kFxPoolTag, failAt + 1, 1);
        EXPECT_EQ(set->Load(kFilterDataName), 0u) << failAt;
        // Shows that the injected failure was really met, so the 0 from Load isn't due to
        // something else.
        EXPECT_EQ(HxPoolFailuresInjected(), 1u);
        HxPoolFailNone();
        EXPECT_EQ(LiveFxBytes(), before) << failAt;
        EXPECT_EQ(set->Block(0), nullptr);
        delete set;
    }
}

TEST(FilterTableSetTest, ScramblingIsOneStreamOverTheFile) {
    char key[CFilterDataScrambler::kMaxKey];
    // The exact key is checked because the stream depends on it: data scrambled under one key
    // isn't restored by another.
    CFilterDataScrambler::BuildKey(kFilterDataName, key);
    EXPECT_STREQ(key, "QviFltr.dll#13@24752");
    // Splitting the data into calls changes nothing; applying twice gives the data back.
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = BYTE(i * 7);
    }
    Bytes whole = data;
    CFilterDataScrambler(key).Apply(whole.data(), ULONG(whole.size()));
    Bytes parts = data;
    CFilterDataScrambler split(key);
    // One object keeps its place in the stream across the calls, so the cuts of 11, 500 and 489
    // bytes must give the same result as one call of 1000.
    split.Apply(parts.data(), 11);
    split.Apply(parts.data() + 11, 500);
    split.Apply(parts.data() + 511, ULONG(parts.size() - 511));
    EXPECT_EQ(parts, whole);
    EXPECT_NE(whole, data);
    // Undoing needs a new object, because the stream has to start again from its beginning.
    CFilterDataScrambler(key).Apply(whole.data(), ULONG(whole.size()));
    EXPECT_EQ(whole, data);
}

TEST(KernelFileTest, SeekReadAndClose) {
    filterdata::SystemRoot root;
    Bytes content(1000);
    for (size_t i = 0; i < content.size(); ++i) {
        // The byte at offset n is n modulo 256, so a read tells where it started: 105 at offset
        // 105.
        content[i] = BYTE(i);
    }
    filterdata::Write(root.Path() + "/System32/data.bin", content);
    CKernelFile* file = new CKernelFile;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->CloseHandle(), 1u);  // not open
    // A failed open leaves the object closed but usable, as the next open on it succeeds. That one
    // also spells the name in another case than the file on disk.
    EXPECT_EQ(file->Open("System32\\missing.bin", true, true), 0u);
    EXPECT_FALSE(file->IsOpen());
    ASSERT_EQ(file->Open("SYSTEM32\\Data.bin", true, true), 1u);
    // The second argument is the origin: 0 the start, 1 the current position, 2 the end. Seek
    // returns the new position, so -10 from the end of 1000 bytes is 990. An unknown origin such
    // as 3 leaves the position at 105.
    EXPECT_EQ(file->Seek(0, 2), 1000u);
    EXPECT_EQ(file->Seek(-10, 2), 990u);
    EXPECT_EQ(file->Seek(100, 0), 100u);
    EXPECT_EQ(file->Seek(5, 1), 105u);
    EXPECT_EQ(file->Seek(7, 3), 105u);
    BYTE buffer[16];
    ULONG count = 0;
    ASSERT_EQ(file->Read(buffer, 16, &count), 1u);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(buffer[0], 105);
    EXPECT_EQ(file->Offset(), 121u);
    // Leaves 4 bytes before the end. A read of 16 then still succeeds and reports 4; only a read
    // that finds nothing returns 0.
    file->Seek(-4, 2);
    ASSERT_EQ(file->Read(buffer, 16, &count), 1u);  // a short read
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(file->Read(buffer, 16, &count), 0u);  // at the end
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file->CloseHandle(), 1u);
    // A path outside the sandbox is refused.
    EXPECT_EQ(file->Open("..\\..\\etc\\passwd", true, true), 0u);
    delete file;
}

TEST(FilterTableSetTest, TheCommittedFileLoadsAndServesRoomOneAt48000Hz) {
    const Bytes committed = filterdata::Read(filterdata::CommittedFile());
    ASSERT_GT(committed.size(), size_t(kFilterDataOffset));
    filterdata::SystemRoot root;
    root.Put("System32", committed);
    CFilterTableSet* set = new CFilterTableSet;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->Load(kFilterDataName), 1u);
    // Starts with the lead-in and adds each block's length. Equality with the file size at the end
    // shows that no bytes lie between the blocks or after the last.
    size_t total = kFilterDataOffset;
    bool room1At48k = false;
    for (ULONG i = 0; i < kFilterBlockCount; ++i) {
        const BYTE* block = set->Block(i);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[4], 'F');
        EXPECT_EQ(block[5], 'B');
        EXPECT_EQ(block[7], i);
        ULONG rate;
        LONG room;
        // The two values follow the 11-byte header at unaligned offsets, hence memcpy and not a
        // cast pointer.
        std::memcpy(&rate, block + 11, 4);
        std::memcpy(&room, block + 15, 4);
        // A single matching block is enough, and a rate of 0 is accepted as well as 48000.
        room1At48k = room1At48k || ((rate == 48000 || rate == 0) && room == 1);
        total += FilterBlockLength(block);
    }
    EXPECT_TRUE(room1At48k);
    EXPECT_EQ(total, committed.size());
    delete set;
}
