// Core Audio's endpoint volume: the master and channel levels and the mute of an endpoint, over
// the volume and mute nodes of the endpoint's topology filter where it has them, else kept by
// the system.
#pragma once

#include <mmdeviceapi.h>

typedef const GUID* LPCGUID;

typedef struct AUDIO_VOLUME_NOTIFICATION_DATA {
    GUID guidEventContext;
    BOOL bMuted;
    float fMasterVolume;  // scalar, 0 to 1
    UINT nChannels;
    float afChannelVolumes[1];
} AUDIO_VOLUME_NOTIFICATION_DATA, *PAUDIO_VOLUME_NOTIFICATION_DATA;

#define ENDPOINT_HARDWARE_SUPPORT_VOLUME 0x00000001
#define ENDPOINT_HARDWARE_SUPPORT_MUTE 0x00000002
#define ENDPOINT_HARDWARE_SUPPORT_METER 0x00000004

DEFINE_GUIDSTRUCT_HX(IID_IAudioEndpointVolumeCallback, "657804FA-D6AD-4496-8A60-352752AF4F89");
struct IAudioEndpointVolumeCallback : public IUnknown {
    virtual HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) = 0;
};

// Levels in dB within GetVolumeRange; a scalar is the level's place in that range, 0 to 1.
// Changes are announced to every registered callback on the endpoint service's thread, with the
// context GUID of the call that made them.
DEFINE_GUIDSTRUCT_HX(IID_IAudioEndpointVolume, "5CDF2C82-841E-4546-9722-0CF74078229A");
struct IAudioEndpointVolume : public IUnknown {
    virtual HRESULT RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT GetChannelCount(UINT* pnChannelCount) = 0;
    virtual HRESULT SetMasterVolumeLevel(float fLevelDB, LPCGUID pguidEventContext) = 0;
    virtual HRESULT SetMasterVolumeLevelScalar(float fLevel, LPCGUID pguidEventContext) = 0;
    virtual HRESULT GetMasterVolumeLevel(float* pfLevelDB) = 0;
    virtual HRESULT GetMasterVolumeLevelScalar(float* pfLevel) = 0;
    virtual HRESULT SetChannelVolumeLevel(UINT nChannel, float fLevelDB, LPCGUID pguidEventContext) = 0;
    virtual HRESULT SetChannelVolumeLevelScalar(UINT nChannel, float fLevel, LPCGUID pguidEventContext) = 0;
    virtual HRESULT GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) = 0;
    virtual HRESULT GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) = 0;
    virtual HRESULT SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
    virtual HRESULT GetMute(BOOL* pbMute) = 0;
    virtual HRESULT GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;
    virtual HRESULT VolumeStepUp(LPCGUID pguidEventContext) = 0;
    virtual HRESULT VolumeStepDown(LPCGUID pguidEventContext) = 0;
    virtual HRESULT QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
    virtual HRESULT GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB, float* pflVolumeIncrementdB) = 0;
};
