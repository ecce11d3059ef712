// Vived Idazudero: brightens music. On the first two channels a high-frequency shelf boost and
// synthetic high harmonics (a full-wave rectified band of the signal, high-passed at 12 kHz) are
// added, both set by one level; further channels are only delayed to stay aligned.
#pragma once

#include <ntdef.h>

#include "driver/fx/engines/primitives/EngineInterfaces.h"
#include "driver/fx/engines/primitives/AudioApp.h"

class CBlockFilter;
class CHistoryBuffer;

constexpr INT AUDIOBRILLIANT_BLOCK = 256;
// The control program offers 0..10; above 29 the shelf corner would reach 0 Hz.
constexpr INT AUDIOBRILLIANT_MAX_LEVEL = 10;
// Band-pass and high-pass look-ahead: the engine's latency.
constexpr INT AUDIOBRILLIANT_LATENCY = 128;

// The first-order shelf of a level (clamped to 0..10) at a rate: gain 1 at high frequencies,
// 0.25 below the corner, which moves from 12000 Hz (level 0) to 8000 Hz (level 10).
struct AudioBrilliantShelf {
    float cornerHz;
    float b0, b1, a1;
};
AudioBrilliantShelf DesignAudioBrilliantShelf(INT level, INT rate);

class CAudioBrilliant : public CAudioApp, public IAudioBrilliant {
public:
    CAudioBrilliant(INT rate, INT block, INT inputChannels, INT outputChannels, float fullScale);
    ~CAudioBrilliant() override;

    // IAudioBrilliant
    INT Init(INT rate, INT inputChannels, INT outputChannels, INT block) override;
    void SetLevel(INT level) override;
    INT GetLevel() override { return m_nLevel; }
    void Process(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                 INT frames) override;
    void Destroy() override;

    // CAudioApp
    void ProcessBlock(float* const* outputs, INT outputCount, float* const* inputs, INT inputCount,
                      INT blockLength) override;
    void Reset() override;

    bool IsComplete() const {
        return m_bOk != 0 && !m_bFrameOutOfMemory && (m_nDeviceRate < 32000 || ShelvesReady());
    }
    const AudioBrilliantShelf& Shelf() const { return m_shelf; }

private:
    struct Channel {
        float* pHarmonic;
        float* pShelf;
        CBlockFilter* pBandPass;
        CBlockFilter* pHighPass;
        CBlockFilter* pShelfFilter;
        CHistoryBuffer* pShelfDelay;
        CHistoryBuffer* pDryDelay;
    };

    void Configure(INT rate, INT inputChannels, INT outputChannels, INT block);
    void FreeParts();
    void LoadShelf();
    INT ProcessedChannels() const;
    bool ShelvesReady() const;

    INT m_bOk;
    INT m_bFrameOutOfMemory;
    float m_fHarmonicGain;
    Channel m_channel[AUDIOAPP_MAX_CHANNELS];
    CHistoryBuffer* m_pDelay[AUDIOAPP_MAX_CHANNELS];  // channels 2 and up
    AudioBrilliantShelf m_shelf;
    float m_fShelfGain;
    float m_fBoostGain;
    INT m_nLevel;
    INT m_bOn;
};
