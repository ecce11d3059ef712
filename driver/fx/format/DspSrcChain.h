// What the two heads of the software format chain share: the stages, the checks of SetFormat,
// the choice of the chain from the pair of rates, and the run of the rate stages.
//
// A chain is the format stage followed by at most two rate stages; inside it every sample is a
// float at full scale 1.0.
#pragma once

#include <wdm.h>

#include "driver/fx/format/DspFormat.h"
#include "driver/fx/format/DspFormatStage.h"
#include "driver/fx/format/DspRate441To48Stage.h"
#include "driver/fx/format/DspRateFirStage.h"

class CDspSrcChain : public CDspPoolObject {
public:
    static constexpr int kMaxStages = 3;

    CDspSrcChain(const CDspSrcChain&) = delete;
    CDspSrcChain& operator=(const CDspSrcChain&) = delete;

    // Resets the x2, x4, 44.1/48 and format stages, in this order; always true. The owner calls
    // it when the stream restarts.
    bool Reset();

    bool IsInitialised() const { return m_bInitialised; }
    const WAVEFORMATEXTENSIBLE& InputFormat() const { return m_InFormat; }
    const WAVEFORMATEXTENSIBLE& OutputFormat() const { return m_OutFormat; }
    // The chain: the format stage first, then the rate stages; null where unused.
    const CDspStage* ChainStage(int k) const { return m_pChain[k]; }
    int ChainLength() const;
    const CDspFormatStage* FormatStage() const { return m_pFormatStage; }
    const CDspRateX2Stage* RateX2Stage() const { return m_pRateX2; }
    const CDspRateX4Stage* RateX4Stage() const { return m_pRateX4; }
    const CDspRate441To48Stage* Rate441To48Stage() const { return m_pRate441To48; }

protected:
    // `name` fills the "%s" of the SetFormat messages; `formatStageName` names the format stage
    // in the message for its refusal.
    CDspSrcChain(const char* name, const char* formatStageName, bool interleaved)
        : m_pszName(name), m_pszFormatStageName(formatStageName), m_bInterleaved(interleaved) {}
    ~CDspSrcChain();

    // Builds and initialises the stages, the format stage first or last. On failure everything
    // built so far is freed again, so that a later Init starts clean.
    bool CreateStages(bool formatStageFirst);
    void DeleteStages();

    enum class SetFormatResult { Refused, Chain, Identity };
    SetFormatResult SetFormatCommon(const WAVEFORMATEXTENSIBLE* inFormat,
                                    const WAVEFORMATEXTENSIBLE* outFormat);

    // Moves what each stage holds into the next for the first `channels` channels.
    void RunRateStages(int channels);
    CDspStage* LastStage() const;

    WAVEFORMATEXTENSIBLE m_InFormat{};
    WAVEFORMATEXTENSIBLE m_OutFormat{};
    CDspFormatStage* m_pFormatStage = nullptr;
    CDspRateX2Stage* m_pRateX2 = nullptr;
    CDspRateX4Stage* m_pRateX4 = nullptr;
    CDspRate441To48Stage* m_pRate441To48 = nullptr;
    float* m_pOutChannel[MAX_SOFTWARE_DSP_PROCESS_CHANNELS]{};
    bool m_bInitialised = false;
    CDspStage* m_pChain[kMaxStages]{};

private:
    bool CheckFormats(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) const;
    void ChooseChain(ULONG inRate, ULONG outRate);

    const char* m_pszName;
    const char* m_pszFormatStageName;
    bool m_bInterleaved;
};
