// The audio processing object interface, as far as a host probes an installed component.
#pragma once

#include <cstdint>

#include <objbase.h>

struct IAudioMediaType;
typedef LONGLONG HNSTIME;
typedef uint32_t UINT32;  // the same type gdiplus.h names
struct APO_REG_PROPERTIES;

DEFINE_GUIDSTRUCT_HX(IID_IAudioProcessingObject, "FD7F2B29-24D0-4B5C-B177-592C39F9CA10");
struct IAudioProcessingObject : public IUnknown {
    virtual HRESULT Reset() = 0;
    virtual HRESULT GetLatency(HNSTIME* pTime) = 0;
    virtual HRESULT GetRegistrationProperties(APO_REG_PROPERTIES** ppRegProps) = 0;
    // Initialisation data of cbDataSize bytes (none: 0 and null).
    virtual HRESULT Initialize(UINT32 cbDataSize, BYTE* pbyData) = 0;
    virtual HRESULT IsInputFormatSupported(IAudioMediaType* pOppositeFormat,
                                           IAudioMediaType* pRequestedInputFormat,
                                           IAudioMediaType** ppSupportedInputFormat) = 0;
    virtual HRESULT IsOutputFormatSupported(IAudioMediaType* pOppositeFormat,
                                            IAudioMediaType* pRequestedOutputFormat,
                                            IAudioMediaType** ppSupportedOutputFormat) = 0;
    virtual HRESULT GetInputChannelCount(UINT32* pu32ChannelCount) = 0;
};
