// IEffectFilter operations on the filter's own state and its parameter block.
#include <cstring>

#include "driver/fx/support/DbToLinearQ10.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/render/RenderChain.h"
#include "driver/fx/context/WdmDriverContext.h"

// --- Rates and speaker words ----------------------------------------------------------------

bool CWdmDriverContext::IsValidOutputRate(ULONG rate) {
    // Rates are matched exactly, with no rounding to a neighbour: 32000 or 22050 falls to the
    // default and is refused.
    switch (rate) {
        case 8000:
        case 44100:
        case 48000:
        case 88200:
        case 96000:
        case 176400:
        case 192000:
            return true;
        default:
            return false;
    }
}

// Zero passes as a request to derive the rate, which SetRates then does from the output rate.
// 88200 and 176400 are valid as output rates but not here.
bool CWdmDriverContext::IsValidInternalRate(ULONG rate) {
    return rate == 0 || rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

// Just the low byte is tested and the higher bits of the word are ignored: 0x30005 has code 5 and
// passes, 8 is refused.
bool CWdmDriverContext::IsValidSpeakerCode(ULONG word) {
    const ULONG code = word & 0xFF;
    return (code >= 1 && code <= 7) || code == 19 || code == 20;
}

HRESULT CWdmDriverContext::SetRates(ULONG outputRate, ULONG internalRate) {
    // Both rates are checked before either is stored, so a refused pair leaves the old rates in
    // force.
    if (!IsValidOutputRate(outputRate) || !IsValidInternalRate(internalRate)) {
        return E_INVALIDARG;
    }
    m_nOutputRate = outputRate;
    // An explicit internal rate wins. Otherwise it comes from the output rate's family: 192000 is
    // 4 x 48000 and 176400 is 4 x 44100, while 8000 is a sixth of 48000. 44100 and 48000 are used
    // as they are.
    if (internalRate != 0) {
        m_nInternalRate = internalRate;
    } else if (outputRate == 8000 || outputRate == 96000 || outputRate == 192000) {
        m_nInternalRate = 48000;
    } else if (outputRate == 88200 || outputRate == 176400) {
        m_nInternalRate = 44100;
    } else {
        m_nInternalRate = outputRate;
    }
    return S_OK;
}

HRESULT CWdmDriverContext::SetOutputFormatAndRate(ULONG speakerWord, ULONG outputRate) {
    if (!IsValidOutputRate(outputRate)) {
        return E_INVALIDARG;
    }
    // Compared before SetRates overwrites the old rate; afterwards the two would be equal and the
    // flag would stay 0.
    m_bRateChanged = outputRate != m_nOutputRate ? 1 : 0;
    // The render pass sizes its blocks by these rates: they change with the graph, not before.
    BeginGraphChange();
    // The result needs no test: the output rate was checked above and 0 is a valid internal rate.
    // The 0 also drops an internal rate chosen earlier in favour of the derived one.
    SetRates(outputRate, 0);
    // The result is held until EndGraphChange has run, so that a refused format also closes the
    // change.
    const HRESULT hr = SetOutputFormat(speakerWord);
    EndGraphChange();
    return hr;
}

// --- Initialisation and whole-filter options ------------------------------------------------

HRESULT CWdmDriverContext::Initialize(ULONG maxVoices, ULONG max3dVoices, ULONG flagA, ULONG flagB,
                                      LONG deviceWord, ULONG environment, ULONG flagC,
                                      ULONG maxRate, ULONG deviceRate, ULONG latencyMs) {
    m_nVoicesInUse = 0;
    m_n2dVoicesInUse = 0;
    m_n3dVoicesInUse = 0;

    m_nMaxVoices = maxVoices;
    m_nMax3dVoices = max3dVoices;
    m_nDeviceWord = deviceWord;
    // Flags are only ever set here.
    if (flagB) {
        m_nControlFlags |= kControlFlagB;
    }
    if (flagA) {
        m_nControlFlags |= kControlFlagA;
    }
    if (environment) {
        m_nControlFlags |= kControlEnvironment;
    }
    if (flagC) {
        m_nControlFlags |= kControlVoiceSteal;
    }
    m_nMaxRate = maxRate;

    // Handles the environment bit once more, and clears it when the argument is 0, which the OR
    // above cannot do. It also carries the switch into the parameter block.
    SetEnvironment(environment);

    // 96000 gives class 5 and 192000 class 6; any other device rate, 44100 and 48000 among them,
    // gives 4.
    m_pParamBlock->m_nRateClass = deviceRate == 96000 ? 5 : deviceRate == 192000 ? 6 : 4;
    m_pParamBlock->m_nLatencyMs = LONG(latencyMs);
    return S_OK;
}

HRESULT CWdmDriverContext::SetEnvironment(ULONG on) {
    if (on) {
        m_nControlFlags |= kControlEnvironment;
    } else {
        m_nControlFlags &= ~kControlEnvironment;
    }
    LONG triple[kEnvironmentWords];
    // The block takes the triple as a whole, so the two levels are read first and written back
    // unchanged; only word 0, the switch, is replaced.
    m_pParamBlock->GetEnvironment(triple, 0);
    triple[0] = LONG(on);
    m_pParamBlock->SetEnvironment(triple);
    return S_OK;
}

HRESULT CWdmDriverContext::SetEnvironmentTriple(const LONG* triple) {
    if (!triple) {
        return E_INVALIDARG;
    }
    // The upmix host takes square roots of 1 - A / 14 and of (7 - B) / 7: levels outside
    // these ranges would put NaNs into its recursive filters.
    if (triple[1] < 0 || triple[1] > kEnvironmentFrontMax || triple[2] < 0 ||
        triple[2] > kEnvironmentCentreMax) {
        return E_INVALIDARG;
    }
    m_pParamBlock->SetEnvironment(triple);
    return S_OK;
}

HRESULT CWdmDriverContext::SetMixChannels(ULONG channels) {
    // On an open filter the call is refused before its argument is looked at.
    if (m_bOpen) {
        return E_NOTIMPL;
    }
    // Every per-channel table of the filter and its chain holds eight channels.
    if (channels == 0 || channels > kMixChannels) {
        return E_INVALIDARG;
    }
    // The count already in force costs no rebuild.
    if (channels == m_nMixChannels) {
        return S_OK;
    }
    // Stored before the rebuild, because CreateRenderChain hands m_nMixChannels to the new chain's
    // Init.
    m_nMixChannels = channels;
    if (m_bGraphBuilt) {
        return TearDownAndRebuildGraph();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::SetChannelMap(const ULONG* map) {
    if (!map) {
        return E_INVALIDARG;
    }
    // Only the entries for the channels in use are read from the caller. With six channels,
    // entries 6 and 7 of m_aChannelMap keep their earlier values.
    const ULONG n = m_nMixChannels < kMixChannels ? m_nMixChannels : kMixChannels;
    // Entries name chain channels; one outside the eight would index past them.
    for (ULONG i = 0; i < n; ++i) {
        if (map[i] >= kMixChannels) {
            return E_INVALIDARG;
        }
    }
    // Copied in a second loop, after the whole map has passed: a bad last entry leaves the old map
    // untouched. Duplicates are accepted.
    for (ULONG i = 0; i < n; ++i) {
        m_aChannelMap[i] = map[i];
    }
    if (m_pRenderChain) {
        // The chain rebuilds its output order in place; the write of a running pass reads it.
        BeginGraphChange();
        PassChannelMapToChain();
        EndGraphChange();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::SetChainOption(ULONG option) {
    // PassOptionToChain takes no argument and reads this member, so the store comes first.
    m_nChainOption = option;
    if (m_pRenderChain) {
        PassOptionToChain();
    }
    return S_OK;
}

HRESULT CWdmDriverContext::SetOutputSampleFormat(ULONG format) {
    if (format > 5) {
        return E_INVALIDARG;
    }
    m_pParamBlock->m_nOutputSampleFormat = LONG(format);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableDither(ULONG on) {
    if (m_bOpen) {
        return E_FAIL;
    }
    m_pParamBlock->m_bDitherEnable = LONG(on);
    return S_OK;
}

HRESULT CWdmDriverContext::SetLfeMute(ULONG on) {
    // The word stands by itself and publishes no other data, so relaxed order is enough; the
    // atomic store keeps a reader on another thread from seeing half a value.
    __atomic_store_n(&m_pParamBlock->m_bLfeMute, LONG(on), __ATOMIC_RELAXED);
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerBypass(ULONG on) {
    __atomic_store_n(&m_pParamBlock->m_bVSpeakerBypass, LONG(on), __ATOMIC_RELAXED);
    return S_OK;
}

HRESULT CWdmDriverContext::SetProLogicGainOption(ULONG option) {
    m_pParamBlock->m_nProLogicGainOption = LONG(option);
    return S_OK;
}

HRESULT CWdmDriverContext::SetUpmixOption(ULONG option) {
    __atomic_store_n(&m_pParamBlock->m_nUpmixOption, LONG(option), __ATOMIC_RELAXED);
    return S_OK;
}

HRESULT CWdmDriverContext::EnableUpmix(ULONG flags) {
    m_pParamBlock->m_nUpmixFlags = LONG(flags);
    return S_OK;
}

HRESULT CWdmDriverContext::SetHighRateSwitch(ULONG on) {
    m_pParamBlock->m_bHighRateSwitch = LONG(on);
    return S_OK;
}

HRESULT CWdmDriverContext::Set3dSourceFactor(FLOAT factor) {
    m_pParamBlock->m_f3dSourceFactor = factor;
    // Takes no argument, so the new factor has to be in the parameter block before the call.
    Apply3dSourceFactor();
    return S_OK;
}

HRESULT CWdmDriverContext::SetVSpeakerLevel(LONG level) {
    m_pParamBlock->m_nVSpeakerLevel = level;
    m_pParamBlock->MarkVSpeakerDirty(kVSpeakerLevelDirty);
    return S_OK;
}

HRESULT CWdmDriverContext::SetLevelCeilingDb(LONG level) {
    // The shift by 5 multiplies by 32: a converted value of 1024 is stored as 32768. It is done on
    // an unsigned value, where a shift is defined for every bit pattern.
    __atomic_store_n(&m_pParamBlock->m_nLevelCeiling, LONG(ULONG(DbToLinearQ10(level)) << 5),
                     __ATOMIC_RELAXED);
    return S_OK;
}

HRESULT CWdmDriverContext::EffectFilterUnused12() {
    return S_OK;
}

HRESULT CWdmDriverContext::EffectFilterUnused15() {
    return S_OK;
}

// --- Levels and version ---------------------------------------------------------------------

HRESULT CWdmDriverContext::SetChannelLevels(const LONG* levels) {
    if (!levels) {
        return E_INVALIDARG;
    }
    m_pParamBlock->SetChannelLevels(levels);
    return S_OK;
}

HRESULT CWdmDriverContext::GetChannelLevels(SHORT* levels, ULONG count) {
    // A null buffer is accepted when no levels are asked for.
    if (count != 0 && !levels) {
        return E_INVALIDARG;
    }
    // Without a chain there is nothing to measure: the caller gets zeros and S_OK, not an error.
    if (!m_pRenderChain) {
        for (ULONG i = 0; i < count; ++i) {
            levels[i] = 0;
        }
        return S_OK;
    }
    return m_pRenderChain->GetChannelLevels(levels, count);
}

HRESULT CWdmDriverContext::EnableLevelMeter(ULONG on) {
    __atomic_store_n(&m_pParamBlock->m_bBandMeterEnable, LONG(on), __ATOMIC_RELAXED);
    return S_OK;
}

HRESULT CWdmDriverContext::GetPeakLevels(LONG* levels) {
    // The switch is tested before the pointer, so with the meter off even a null buffer answers
    // E_FAIL.
    if (!m_pParamBlock->m_bBandMeterEnable) {
        return E_FAIL;
    }
    if (!levels) {
        return E_INVALIDARG;
    }
    // With no chain, peaks left from an earlier one would be read again. The floor is stored over
    // them first, and the loop below then serves both cases.
    if (!m_pRenderChain) {
        LONG floor[kEqBands];
        for (LONG& level : floor) {
            level = kLevelFloorDb;
        }
        m_pParamBlock->StorePeakLevels(floor);
    }
    for (ULONG i = 0; i < kPeakLevelCount; ++i) {
        levels[i] = __atomic_load_n(&m_pParamBlock->m_aBandPeak[i], __ATOMIC_RELAXED);
    }
    return S_OK;
}

HRESULT CWdmDriverContext::GetVersionRecord(BYTE* record) {
    if (!record) {
        return E_INVALIDARG;
    }
    // The caller gives no size: its buffer must hold kVersionRecordSize bytes.
    std::memcpy(record, m_pParamBlock->VersionRecord(), kVersionRecordSize);
    return S_OK;
}
