// The nineteen effect interfaces of the filter. Their setters store into the parameter block
// and create engines on first enable; they come with the effects they drive. Until then every
// setter answers E_NOTIMPL and stores nothing.
#include "driver/fx/EffectParamBlock.h"
#include "driver/fx/WdmDriverContext.h"

// E_NOTIMPL is a failure code, so a caller that tests with FAILED learns that its value was not
// taken. S_OK would let it believe the setting is in force.
HRESULT CWdmDriverContext::SetGraphWord0(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetGraphWord1(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetGraphWord2(ULONG value) {
    return E_NOTIMPL;
}

// The record is never read, so a null pointer gets the same answer as a filled one and the caller
// may free its record right after the call.
HRESULT CWdmDriverContext::SetGlobalReverb(const I3dl2ListenerRecord* params, ULONG flags) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetGlobalReverbPair(LONG a, LONG b) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetFilterOption(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetPlacementMode(ULONG value) {
    return E_NOTIMPL;
}

// Neither the type nor the coordinates are checked; any combination gets the same result.
HRESULT CWdmDriverContext::SetSpeakerPosition(ULONG type, FLOAT x, FLOAT y, FLOAT z) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetReferenceDistance(FLOAT distance) {
    return E_NOTIMPL;
}

// Nothing is written to *gainDb, so the caller has to test the result before it uses the variable.
HRESULT CWdmDriverContext::GetSpeakerGain(ULONG type, LONG* gainDb) {
    return E_NOTIMPL;
}

// Zero and non-zero answer alike: a request to switch off fails just as one to switch on does.
HRESULT CWdmDriverContext::EnableEq(ULONG value) {
    return E_NOTIMPL;
}

// The band is not compared with any range, so the result does not tell a caller whether the index
// exists.
HRESULT CWdmDriverContext::SetBandGain(ULONG band, LONG gain) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetChannelBandGain(ULONG channel, ULONG band, LONG gain) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableKaraoke(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableKeyShift(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetKeyShiftLevel(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableVocalFading(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVocalFadingLevel(LONG value) {
    return E_NOTIMPL;
}

// The array is neither read nor changed, although the pointer is not const.
HRESULT CWdmDriverContext::SetProLogicParams(ULONG* words) {
    return E_NOTIMPL;
}

// Leaves the caller's words as they were; they are not defaults, nor what an earlier
// SetProLogicParams was given.
HRESULT CWdmDriverContext::GetProLogicParams(ULONG* words) {
    return E_NOTIMPL;
}

// No engine is created here, so this call allocates nothing and leaves nothing to release.
HRESULT CWdmDriverContext::EnableDolbyHeadphone(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetDolbyHeadphoneRoom(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableDolbyHeadphoneV2(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableDolbySpeaker(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetDolbySpeakerRoom(ULONG value) {
    return E_NOTIMPL;
}

// As with the reverb record, the pointer is not followed and no reference to it is kept.
HRESULT CWdmDriverContext::SetNeoParams(const NeoParams* params) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetNeoExtra(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVSpeakerMode(ULONG mode, ULONG type) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVSpeakerGain(FLOAT gainDb) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVSpeakerHead(ULONG index, LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVSpeakerDistance(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVSpeakerPosition(ULONG type, FLOAT a, FLOAT b) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVSpeakerDelays(LONG a, LONG b, LONG c) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSmartVolume(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSmartVolumeWordB(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::Set3dSourceWord1(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::Set3dSourceWord2(LONG value) {
    return E_NOTIMPL;
}

// Word 4 is defined ahead of word 3. The order of definitions has no effect on the interface
// slots, which follow the class declarations.
HRESULT CWdmDriverContext::Set3dSourceWord4(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::Set3dSourceWord3(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::Set3dSourceWord5(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableVoiceClarity(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVoiceClarityA(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVoiceClarityB(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableVirtualBass(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVirtualBassMode(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVirtualBassA(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetVirtualBassB(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableAudioBrilliant(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetAudioBrilliant(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::EnableAdaptiveVolume(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetAdaptiveVolumeA(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetAdaptiveVolumeB(LONG value) {
    return E_NOTIMPL;
}

// Stores no engine in the parameter block. ReleaseVirtualSurroundEngines only clears the two
// engine pointers and deletes nothing, so an object put there would need another owner to free it.
HRESULT CWdmDriverContext::EnableVirtualSurroundHp(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetHpWordA(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetHpFloatA(FLOAT value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetHpWordB(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetHpFloatB(FLOAT value) {
    return E_NOTIMPL;
}

// The same ownership rule holds for the speaker engine's pointer.
HRESULT CWdmDriverContext::EnableVirtualSurroundSpk(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSpkFloatC(FLOAT value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSpkWordA(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSpkFloatA(FLOAT value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSpkWordB(LONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSpkFloatB(FLOAT value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetOutputOption1(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetOutputOption2(ULONG value) {
    return E_NOTIMPL;
}

// Creates no wrapper on this path. ReleaseSfxWrapper deletes whatever m_pSfxWrapper holds, so a
// wrapper stored there has to come from new and must not be deleted by anyone else.
HRESULT CWdmDriverContext::EnableSfx(ULONG value) {
    return E_NOTIMPL;
}

// The mode is not remembered, so a later EnableSfx cannot pick it up; the same goes for the rooms,
// options and level below.
HRESULT CWdmDriverContext::SetSFXMode(ULONG mode) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSFXSpkRoom(ULONG room) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSFXHpRoom(ULONG room) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSfxOptionC(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSfxOptionD(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSfxOptionA(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSfxOptionB(ULONG value) {
    return E_NOTIMPL;
}

HRESULT CWdmDriverContext::SetSfxLevel(FLOAT value) {
    return E_NOTIMPL;
}

// Operations that do nothing.
HRESULT CWdmDriverContext::SpeakerPlacementUnused7() {
    // Success, unlike the setters above: a caller that stops at the first failure carries on past
    // this one.
    return S_OK;
}
HRESULT CWdmDriverContext::SpeakerPlacementUnused8() {
    return S_OK;
}
HRESULT CWdmDriverContext::ProLogicUnused5() {
    return S_OK;
}
