/*
 * Reads a fixed number of length-prefixed blocks from a file in one of two system folders,
 * descrambles them and keeps each in its own aligned allocation. Load opens the file and passes it
 * to LoadFrom; after a failure it frees whatever was read, so the set ends up either complete or
 * empty. That is why m_apBlock[0] alone can tell whether the tables are loaded. CopyTo lends out
 * the pointers but keeps ownership, so they must not be used after Free or the destructor.
 */
#include "driver/fx/filterdata/FilterTableSet.h"

#include <cstring>

#include "driver/fx/filterdata/FilterDataScrambler.h"
#include "driver/fx/support/KernelFile.h"

namespace {

constexpr char kSystemFolder[] = "System\\";
constexpr char kSystem32Folder[] = "System32\\";

// folder + name into `out` (CKernelFile::kMaxPath bytes); false when it does not fit.
bool JoinPath(char* out, const char* folder, const char* name) {
    const size_t a = std::strlen(folder);
    const size_t b = std::strlen(name);
    // Equality is refused too, since the terminator needs one more byte; the second memcpy copies
    // it with the name.
    if (a + b >= CKernelFile::kMaxPath) {
        return false;
    }
    std::memcpy(out, folder, a);
    std::memcpy(out + a, name, b + 1);
    return true;
}

}  // namespace

CFilterTableSet::CFilterTableSet() {
    for (BYTE*& block : m_apBlock) {
        block = nullptr;
    }
}

CFilterTableSet::~CFilterTableSet() {
    Free();
}

void CFilterTableSet::Free() {
    for (BYTE*& block : m_apBlock) {
        if (block) {
            AlignedFree(block);
            block = nullptr;
        }
    }
}

ULONG CFilterTableSet::CopyTo(const BYTE** consumer) const {
    if (!m_apBlock[0]) {
        for (ULONG i = 0; i < kBlocks; ++i) {
            consumer[i] = nullptr;
        }
        return 0;
    }
    for (ULONG i = 0; i < kBlocks; ++i) {
        consumer[i] = m_apBlock[i];
    }
    return 1;
}

ULONG CFilterTableSet::Load(const char* name) {
    if (m_apBlock[0]) {
        return 1;
    }
    if (!name) {
        return 0;
    }
    char path[CKernelFile::kMaxPath];
    CKernelFile* file = new CKernelFile;
    if (!file) {
        return 0;
    }
    bool open = JoinPath(path, kSystemFolder, name) && file->Open(path, true, true);
    if (!open) {
        open = JoinPath(path, kSystem32Folder, name) && file->Open(path, true, true);
    }
    ULONG loaded = 0;
    if (open) {
        loaded = LoadFrom(file);
        file->CloseHandle();
    }
    delete file;
    if (!loaded) {
        Free();
    }
    return loaded;
}

ULONG CFilterTableSet::LoadFrom(CKernelFile* file) {
    const ULONG fileLength = file->Seek(0, 2);
    if (fileLength < kFilterDataOffset ||
        file->Seek(LONG(kFilterDataOffset), 0) != kFilterDataOffset) {
        return 0;
    }
    char key[CFilterDataScrambler::kMaxKey];
    // The key is built from the constant name, not from the name given to Load, so opening the
    // file under another name does not change it.
    CFilterDataScrambler::BuildKey(kFilterDataName, key);
    CFilterDataScrambler scrambler(key);

    ULONG position = kFilterDataOffset;
    for (ULONG i = 0; i < kBlocks; ++i) {
        BYTE header[kFilterBlockHeaderBytes];
        ULONG count = 0;
        if (!file->Read(header, sizeof(header), &count) || count != sizeof(header)) {
            return 0;
        }
        // The key stream runs on across calls, so every byte must pass through Apply exactly once
        // and in file order.
        scrambler.Apply(header, sizeof(header));
        // The length comes from the file: it must hold its own header and stay inside the file.
        const ULONG length = FilterBlockLength(header);
        // Cannot wrap, as position never passes fileLength. Comparing with the remainder also
        // avoids position + length, which a huge length could overflow.
        const ULONG remaining = fileLength - position;
        if (length < kFilterBlockHeaderBytes || length > remaining) {
            return 0;
        }
        BYTE* block = static_cast<BYTE*>(AlignedAlloc(length));
        if (!block) {
            return 0;
        }
        // Stored before the rest is read, so that Load can free the block if a later step fails.
        m_apBlock[i] = block;
        std::memcpy(block, header, sizeof(header));
        const ULONG rest = length - kFilterBlockHeaderBytes;
        if (rest != 0) {
            if (!file->Read(block + kFilterBlockHeaderBytes, rest, &count) || count != rest) {
                return 0;
            }
            scrambler.Apply(block + kFilterBlockHeaderBytes, rest);
        }
        position += length;
    }
    return 1;
}
