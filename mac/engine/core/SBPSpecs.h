// The records that a unit hands its signal block processor: the audio format description
// (`SBPAudioSpecs`), the unit's layout, its memory and the per-call channel buffers. Each record
// extends the one before it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/core/SignalTypes.h"

namespace HalvionQRT2 {

class CWorkBuffer;
namespace DSP {
class CHelper;
}

// A unit's binding of one side's channels, which a processor may read during a call (the click
// suppressor follows a channel change with it); the graph's section unit answers it.
class CUnitChannelBinding {
public:
    // For every system channel, its local index among the unit's processed channels of this
    // side, all bits set when it is not one of them.
    virtual void GetBinding(size_t values[64]) const = 0;

protected:
    ~CUnitChannelBinding() = default;
};

struct SBPAudioSpecs {
    unsigned long nBlockFrames;
    unsigned long nLog2BlockSize;
    unsigned long uAudioFrequency;
};
static_assert(sizeof(SBPAudioSpecs) == 24);

// The head of every static settings record: the size of the whole record.
struct SBPStaticSettingsBase {
    uint64_t nBytes;
};

// The static settings a declaration gives a unit. The holder keeps its own copy of the record
// (SetSettings) or, for a caller that keeps the record alive itself, a view of it (SetView).
class CSBPStaticSettings {
public:
    CSBPStaticSettings() = default;
    CSBPStaticSettings(const void* settings, size_t bytes) { SetView(settings, bytes); }
    ~CSBPStaticSettings() { Release(); }
    CSBPStaticSettings(const CSBPStaticSettings&) = delete;
    CSBPStaticSettings& operator=(const CSBPStaticSettings&) = delete;

    // Copies the record whose first 8 bytes give its size: code 11 "Invalid initialization
    // settings size" below 8 bytes, code 1 when the copy cannot be had (the old copy stays).
    EResult SetSettings(const void* record);
    // A copy of another holder's record (nothing when it is empty).
    EResult CopyFrom(const CSBPStaticSettings& other);
    void SetView(const void* settings, size_t bytes) {
        Release();
        m_pSettings = settings;
        m_nBytes = settings != nullptr ? bytes : 0;
    }

    const void* GetSettings() const { return m_pSettings; }
    // The record when it holds at least `size` bytes; null otherwise.
    const void* GetSettings(size_t size) const {
        return m_pSettings != nullptr && m_nBytes >= size ? m_pSettings : nullptr;
    }
    size_t GetNumBytes() const { return m_nBytes; }

    // The record as T when it holds at least sizeof(T) bytes (by both its holder and its own
    // header); null otherwise.
    template <typename T>
    const T* GetSettingsAs() const {
        if (m_pSettings == nullptr || m_nBytes < sizeof(T) ||
            static_cast<const SBPStaticSettingsBase*>(m_pSettings)->nBytes < sizeof(T)) {
            return nullptr;
        }
        return static_cast<const T*>(m_pSettings);
    }

private:
    void Release();
    const void* m_pSettings = nullptr;
    size_t m_nBytes = 0;
    bool m_bOwned = false;
};

// What an output buffer's writers share: the first writer of a block overwrites, later writers add.
struct CBufferState {
    uint8_t bFirstWrite;
    uint8_t bFirstWriteNext;

    // Reads bFirstWrite, stores bFirstWriteNext into it; true means overwrite.
    bool TakeFirstWrite() {
        const bool first = bFirstWrite != 0;
        bFirstWrite = bFirstWriteNext;
        return first;
    }
};
static_assert(sizeof(CBufferState) == 2);

// A unit's current user settings and whether the host wrote new ones since the block last looked.
class CUserSettingsHandler {
public:
    void* GetRWPtr() const { return m_pSettings; }
    size_t GetNumBytes() const { return m_nBytes; }
    size_t GetNumBaseBytes() const { return m_nBaseBytes; }
    bool IsChanged() const { return m_bChanged; }
    void ClearChanged() { m_bChanged = false; }

    void SetChanged() { m_bChanged = true; }
    // The bytes of the block that holds the settings (at least GetNumBytes()).
    size_t GetNumAllocatedBytes() const { return m_nAllocated; }

    // The handler keeps the block; its owner frees it.
    void Store(void* settings, size_t bytes, size_t baseBytes, bool changed) {
        m_pSettings = settings;
        m_nBytes = bytes;
        m_nBaseBytes = baseBytes;
        m_nAllocated = settings != nullptr ? bytes : 0;
        m_bChanged = changed;
    }
    // New settings of `bytes` copied over the current block, which holds them.
    void Rewrite(size_t bytes) {
        m_nBytes = bytes;
        m_bChanged = true;
    }

private:
    void* m_pSettings = nullptr;
    size_t m_nBytes = 0;
    size_t m_nBaseBytes = 0;
    size_t m_nAllocated = 0;
    bool m_bChanged = false;
};

struct StreamCounters {
    uint64_t nFrames;
    uint64_t nBlocks;
    uint64_t nFramesAtChange;
    uint64_t nBlocksAtChange;
};

struct SBPInitSpecs {
    const CSBPStaticSettings* pStaticSettings;
};

struct SBPPersistentSpecs : SBPInitSpecs {
    SBPAudioSpecs audioSpecs;
};

struct SBPClippingSpecs : SBPPersistentSpecs {
    void* pHostData;
    size_t nInChans;
    size_t nInWidth;
    size_t nOutChans;
    size_t nOutWidth;
    const ChanMask* pInChanMask;
    const ChanMask* pOutChanMask;
};

struct SBPUnitSpecs : SBPClippingSpecs {
    size_t nBlocks;
    void* const* pFilterExtBuffer;

    inline static void* const NULL_EXT_BUFFER = nullptr;
    inline static void* const* const NULL_EXT_BUFFER_REF = &NULL_EXT_BUFFER;
};

struct SBPExtMemAllocSpecs : SBPUnitSpecs {
    const void* pUserSettings;
    size_t nUserSettingsBytes;
};

struct SBPStateData : SBPUnitSpecs {
    CUserSettingsHandler* pUserSettingsHandler;
    void* pUnitInstance;
    void* pBlockInstance;
    void* const* pExtBuffer;
    CWorkBuffer* pWorkBuffer;
    DSP::CHelper* pDSPHelper;
    size_t iBlock;
};

struct SBPIOSpecs {
    float* const* apChans = nullptr;
    const ChanMask* pNullChanMask = EMPTY_CHAN_MASK_REF;

    inline static const ChanMask EMPTY_CHAN_MASK{};
    inline static const ChanMask* const EMPTY_CHAN_MASK_REF = &EMPTY_CHAN_MASK;
};

struct SBPCallData : SBPStateData {
    const void* pFilterData;
    SBPIOSpecs in;
    SBPIOSpecs out;
    CBufferState* const* apBufferStates;
    float* const* apSavedFrames;
    const float* pGain;
    CUnitChannelBinding* pInBinding;
    CUnitChannelBinding* pOutBinding;
    const StreamCounters* pStreamCounters;

    inline static const float UNIT_GAIN = 1.0f;
    inline static const float* const UNIT_GAIN_REF = &UNIT_GAIN;
};

}  // namespace HalvionQRT2
