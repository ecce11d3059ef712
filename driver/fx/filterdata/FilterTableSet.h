// CFilterTableSet: the thirteen coefficient blocks of the filter data file, read once when
// the effects filter initialises and kept, read-only, for its lifetime. The Dolby Headphone
// engine borrows the block pointers; the set owns the blocks.
#pragma once

#include <wdm.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/filterdata/FilterDataFormat.h"

class CKernelFile;

class CFilterTableSet : public CAlignedNew {
public:
    static constexpr ULONG kBlocks = kFilterBlockCount;

    CFilterTableSet();
    ~CFilterTableSet();

    CFilterTableSet(const CFilterTableSet&) = delete;
    CFilterTableSet& operator=(const CFilterTableSet&) = delete;

    // Loads the blocks from "System\" + name, else "System32\" + name, under the system root.
    // 1 when loaded (or already loaded). 0, with nothing kept, when neither file opens, a read
    // is short, memory runs out or a block's length is below its header or beyond the file.
    ULONG Load(const char* name);
    // Frees every block.
    void Free();
    // Copies the thirteen block pointers to `consumer` (1); a set without blocks clears them
    // (0). The blocks stay owned by the set.
    ULONG CopyTo(const BYTE** consumer) const;

    // Block i (its header first; FilterBlockLength gives its length), or null.
    const BYTE* Block(ULONG i) const { return i < kBlocks ? m_apBlock[i] : nullptr; }

private:
    ULONG LoadFrom(CKernelFile* file);

    BYTE* m_apBlock[kBlocks];
};
