// IEffectFilter: the main interface of the effects filter, through which the wave miniport
// initialises it, opens and closes its stream manager, creates streams, drives the render pass
// and sets the whole-filter options. Slots are numbered from 0 with IUnknown's three first;
// the comment before each operation gives its slot.
#pragma once

#include <unknwn.h>
#include <mmreg.h>

#include "driver/fx/interfaces/IStreamDataSource.h"

DEFINE_GUIDSTRUCT_HX(IID_IEffectFilter, "DD8CF725-08D5-45E4-A2E5-36AF3AEA85E4");

// Size of the version record of GetVersionRecord.
constexpr size_t kVersionRecordSize = 128;
// Number of band peak levels of GetPeakLevels.
constexpr ULONG kPeakLevelCount = 10;

struct IEffectFilter : IUnknown {
    // 3: rates in Hz; the low byte of the word is the speaker-configuration code.
    virtual HRESULT OpenStreamManager(ULONG outputRate, ULONG speakerWord, ULONG internalRate) = 0;
    // 4
    virtual HRESULT CloseStreamManager() = 0;
    // 5
    virtual HRESULT Initialize(ULONG maxVoices, ULONG max3dVoices, ULONG flagA, ULONG flagB,
                               LONG deviceWord, ULONG environment, ULONG flagC, ULONG maxRate,
                               ULONG deviceRate, ULONG latencyMs) = 0;
    // 6: a voice for 8- to 32-bit PCM.
    virtual HRESULT CreateStream(IUnknown** ppStream, IStreamDataSource* client,
                                 const WAVEFORMATEX* format, ULONG is3d, ULONG streamWord,
                                 IUnknown* outer) = 0;
    // 7: the render pass, on the pipe's callback.
    virtual HRESULT Render() = 0;
    // 8
    virtual HRESULT SetOutputFormat(ULONG speakerWord) = 0;
    // 9
    virtual HRESULT SetOutputFormatAndRate(ULONG speakerWord, ULONG outputRate) = 0;
    // 10: eight 16.16 dB levels, one per internal channel.
    virtual HRESULT SetChannelLevels(const LONG* levels) = 0;
    // 11: one word per mix channel: the chain channel feeding each output position.
    virtual HRESULT SetChannelMap(const ULONG* map) = 0;
    // 12
    virtual HRESULT EffectFilterUnused12() = 0;
    // 13: the same as slot 3.
    virtual HRESULT OpenStreamManagerAgain(ULONG outputRate, ULONG speakerWord,
                                           ULONG internalRate) = 0;
    // 14
    virtual HRESULT SetVSpeakerLevel(LONG level) = 0;
    // 15
    virtual HRESULT EffectFilterUnused15() = 0;
    // 16: the mixed stereo input.
    virtual HRESULT CreateStereoInputA(IUnknown** ppInput, IStreamDataSource* client,
                                       const WAVEFORMATEX* format) = 0;
    // 17: `count` 16-bit levels in output order.
    virtual HRESULT GetChannelLevels(SHORT* levels, ULONG count) = 0;
    // 18
    virtual HRESULT SetMixChannels(ULONG channels) = 0;
    // 19
    virtual HRESULT CreateEffectStream16Lite(IUnknown** ppStream) = 0;
    // 20
    virtual HRESULT SetEnvironment(ULONG on) = 0;
    // 21: switch, level 0..14, level 0..7.
    virtual HRESULT SetEnvironmentTriple(const LONG* triple) = 0;
    // 22
    virtual HRESULT SetChainOption(ULONG option) = 0;
    // 23: 0 16-bit, 1 24-bit, 2 to 5 32-bit.
    virtual HRESULT SetOutputSampleFormat(ULONG format) = 0;
    // 24
    virtual HRESULT EnableLevelMeter(ULONG on) = 0;
    // 25: ten 16.16 dB band levels.
    virtual HRESULT GetPeakLevels(LONG* levels) = 0;
    // 26
    virtual HRESULT SetLfeMute(ULONG on) = 0;
    // 27
    virtual HRESULT SetVSpeakerBypass(ULONG on) = 0;
    // 28: 6 or 8 channels.
    virtual HRESULT CreateMultichannelStream(IUnknown** ppStream, IStreamDataSource* client,
                                             const WAVEFORMATEX* format, IUnknown* outer) = 0;
    // 29
    virtual HRESULT EnableDither(ULONG on) = 0;
    // 30: kVersionRecordSize bytes.
    virtual HRESULT GetVersionRecord(BYTE* record) = 0;
    // 31
    virtual HRESULT SetProLogicGainOption(ULONG option) = 0;
    // 32
    virtual HRESULT SetUpmixOption(ULONG option) = 0;
    // 33: bit 0 upmix on, bit 3 half fold.
    virtual HRESULT EnableUpmix(ULONG flags) = 0;
    // 34
    virtual HRESULT SetHighRateSwitch(ULONG on) = 0;
    // 35
    virtual HRESULT Set3dSourceFactor(FLOAT factor) = 0;
    // 36: at most 2 channels.
    virtual HRESULT CreateStereoStream(IUnknown** ppStream, IStreamDataSource* client,
                                       const WAVEFORMATEX* format, IUnknown* outer) = 0;
    // 37: the direct stereo input.
    virtual HRESULT CreateStereoInputB(IUnknown** ppInput, IStreamDataSource* client,
                                       const WAVEFORMATEX* format) = 0;
    // 38
    virtual HRESULT CreateEffectStream16(IUnknown** ppStream) = 0;
    // 39: level in 16.16 dB.
    virtual HRESULT SetLevelCeilingDb(LONG level) = 0;
};
