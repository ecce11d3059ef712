// CReverbMixClient: the EAX 1.0 buffer reverb of a voice: one mix value (-1 automatic, else
// 0..1) from which the direct and room levels follow.
#pragma once

#include "driver/fx/engines/reverb/ReverbClient.h"

class CReverbMixClient : public CReverbClient {
public:
    explicit CReverbMixClient(CReverbPropertyBlock* block);
    ~CReverbMixClient() override;

    // Stored distances also mark the direct and room groups.
    ULONG SetDistance(FLOAT distance) override;
    // Direct and room levels from the mix (and the distance for the automatic mix).
    void UpdateLevels() override;

    // E_INVALIDARG outside -1..1 (a non-finite value included); else mode 1 and 0.
    HRESULT SetMix(FLOAT mix);
    HRESULT SetMixFromRecord(const FLOAT* record);
    FLOAT GetMix() const { return m_fMix; }
    // Automatic mix, mode 1.
    void ResetMix();

    FLOAT m_fMix;
};
