// The static settings holder of the unit records.
#include "mac/engine/core/SBPSpecs.h"

#include <cstring>

#include "mac/common/Log.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionQRT2 {

// Frees only a copy the holder owns; a viewed record stays with whoever keeps it. Clearing all
// three fields makes a second call, such as the destructor's, do nothing.
void CSBPStaticSettings::Release() {
    if (m_bOwned)
        QRTFree(const_cast<void*>(m_pSettings));
    m_pSettings = nullptr;
    m_nBytes = 0;
    m_bOwned = false;
}

EResult CSBPStaticSettings::SetSettings(const void* record) {
    uint64_t bytes = 0;
    // Copying the size out byte by byte asks no alignment of the caller's record.
    if (record != nullptr)
        std::memcpy(&bytes, record, sizeof(bytes));
    if (record == nullptr || bytes < sizeof(SBPStaticSettingsBase)) {
        return Common::NewError("SetSettings", eResult_InvalidParameter,
                                "Invalid initialization settings size");
    }
    // Duplicating before Release keeps the source readable even if `record` points into this
    // holder's own current copy.
    void* copy = QRTDuplicate(record, size_t(bytes));
    if (copy == nullptr)
        return Common::NewError("SetSettings", eResult_OutOfMemory, "Out of memory");
    Release();
    m_pSettings = copy;
    m_nBytes = size_t(bytes);
    m_bOwned = true;
    return eResult_NoError;
}

EResult CSBPStaticSettings::CopyFrom(const CSBPStaticSettings& other) {
    if (other.m_pSettings == nullptr) {
        Release();
        return eResult_NoError;
    }
    // The length is the one the other holder recorded, not its record's header. Passing the holder
    // itself works, because the old memory goes only after the copy exists.
    void* copy = QRTDuplicate(other.m_pSettings, other.m_nBytes);
    if (copy == nullptr)
        return Common::NewError("SetSettings", eResult_OutOfMemory, "Out of memory");
    Release();
    m_pSettings = copy;
    m_nBytes = other.m_nBytes;
    m_bOwned = true;
    return eResult_NoError;
}

}  // namespace HalvionQRT2
