// Core Audio's device API: audio endpoints, their collections, property stores and
// notifications, and the record the sound control panel gives its effects extensions.
#pragma once

#include <propsys.h>

// Declares the COM interfaces by which a program finds audio endpoints and reads them. The
// enumerator hands out a device by id, by default role, or through a collection filtered by flow
// and state; the device then opens its property store or activates a further interface. Changes
// travel the other way, through a client object the program implements and registers with the
// enumerator. Methods are called by their place in the vtable, so their order must stay as it is.
typedef enum { eRender, eCapture, eAll, EDataFlow_enum_count } EDataFlow;
typedef enum { eConsole, eMultimedia, eCommunications, ERole_enum_count } ERole;
typedef enum {
    RemoteNetworkDevice,
    Speakers,
    LineLevel,
    Headphones,
    Microphone,
    Headset,
    Handset,
    UnknownDigitalPassthrough,
    SPDIF,
    DigitalAudioDisplayDevice,
    UnknownFormFactor,
    EndpointFormFactor_enum_count
} EndpointFormFactor;
// The enumerators are numbered implicitly from 0, so one inserted in the middle would shift all
// that follow: a new entry before Headphones would make it 4 and stop the build here.
static_assert(Headphones == 3 && SPDIF == 8 && DigitalAudioDisplayDevice == 9 &&
              UnknownFormFactor == 10);

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// Each state is one bit, so an enumeration can ask for several at once: 1 | 2 | 4 | 8 = 0xF takes
// in all four.
#define DEVICE_STATEMASK_ALL 0x0000000F

// A property is identified by GUID and number together; keys that share a GUID differ only in the
// number.
DEFINE_PROPERTYKEY_HX(PKEY_AudioEndpoint_FormFactor, "1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E", 0);
DEFINE_PROPERTYKEY_HX(PKEY_AudioEndpoint_PhysicalSpeakers, "1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E", 3);
DEFINE_PROPERTYKEY_HX(PKEY_AudioEndpoint_GUID, "1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E", 4);
DEFINE_PROPERTYKEY_HX(PKEY_AudioEndpoint_Disable_SysFx, "1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E", 5);
DEFINE_PROPERTYKEY_HX(PKEY_AudioEngine_DeviceFormat, "F19F064D-082C-4E27-BC73-6882A1BB8E4C", 0);
DEFINE_PROPERTYKEY_HX(PKEY_AudioEngine_OEMFormat, "E4870E26-3CC5-4CD2-BA46-CA0A9A70ED04", 3);
// The FX store's keys that name the effects objects of an endpoint.
DEFINE_PROPERTYKEY_HX(PKEY_FX_Association, "D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", 0);
DEFINE_PROPERTYKEY_HX(PKEY_FX_PreMixEffectClsid, "D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", 1);
DEFINE_PROPERTYKEY_HX(PKEY_FX_PostMixEffectClsid, "D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", 2);
DEFINE_PROPERTYKEY_HX(PKEY_FX_UserInterfaceClsid, "D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", 3);
DEFINE_PROPERTYKEY_HX(PKEY_FX_FriendlyName, "D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", 4);

DEFINE_GUIDSTRUCT_HX(IID_IMMNotificationClient, "7991EEC9-7E89-4D85-8390-6C703CEC60C0");
struct IMMNotificationClient : public IUnknown {
    virtual HRESULT OnDeviceStateChanged(LPCWSTR pwstrDeviceId, DWORD dwNewState) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
    // Sent per flow and role, so one change of device can arrive several times; the id can be null
    // when no default is left.
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                           LPCWSTR pwstrDefaultDeviceId) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR pwstrDeviceId, const PROPERTYKEY key) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IMMDevice, "D666063F-1587-4E43-81F1-B948E807363F");
struct IMMDevice : public IUnknown {
    // IID_IDeviceTopology and IID_IKsControl.
    virtual HRESULT Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                             void** ppInterface) = 0;
    virtual HRESULT OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) = 0;
    // The id in task memory.
    virtual HRESULT GetId(LPWSTR* ppstrId) = 0;
    virtual HRESULT GetState(DWORD* pdwState) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IMMDeviceCollection, "0BD7A1BE-7A1A-44DB-8397-CC5392387B5E");
struct IMMDeviceCollection : public IUnknown {
    virtual HRESULT GetCount(UINT* pcDevices) = 0;
    // Indexes run from 0 to GetCount's result minus 1; the device comes with a reference the
    // caller releases.
    virtual HRESULT Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IMMEndpoint, "1BE09788-6894-4089-8586-9A2A6C265AC5");
// Reached by QueryInterface on an endpoint's IMMDevice, which itself has no method telling render
// from capture.
struct IMMEndpoint : public IUnknown {
    virtual HRESULT GetDataFlow(EDataFlow* pDataFlow) = 0;
};

DEFINE_GUIDSTRUCT_HX(CLSID_MMDeviceEnumerator, "BCDE0395-E52F-467C-8E3D-C4579291692E");
DEFINE_GUIDSTRUCT_HX(IID_IMMDeviceEnumerator, "A95664D2-9614-4F35-A746-DE8DB63617E6");
struct IMMDeviceEnumerator : public IUnknown {
    virtual HRESULT EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                       IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                            IMMDevice** ppEndpoint) = 0;
    virtual HRESULT GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
    // Takes the same pointer that was registered; the client must stay alive until this call has
    // returned.
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
};

// What the sound control panel hands an effects extension's IShellPropSheetExt::AddPages as
// its lParam.
typedef struct {
    LPARAM AddPageParam;
    LPWSTR pwstrEndpointID;
    IPropertyStore* pFxProperties;
} AudioFXExtensionParams;
