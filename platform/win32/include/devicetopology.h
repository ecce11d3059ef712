// Core Audio's device topology: the parts (connectors and subunits) of the filters behind an
// endpoint, and kernel-streaming requests to a filter.
#pragma once

#include <mmdeviceapi.h>
#include <ks.h>

DEFINE_GUIDSTRUCT_HX(IID_IKsControl, "28F54685-06FD-11D2-B27A-00A0C9223196");
struct IKsControl : public IUnknown {
    virtual HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                               ULONG DataLength, ULONG* BytesReturned) = 0;
    virtual HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData,
                             ULONG DataLength, ULONG* BytesReturned) = 0;
    virtual HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData,
                            ULONG DataLength, ULONG* BytesReturned) = 0;
};

typedef enum { Unknown_Connector, Physical_Internal, Physical_External, Software_IO,
               Software_Fixed, Network } ConnectorType;
typedef enum { In, Out } DataFlow;
typedef enum { Connector, Subunit } PartType;

struct IDeviceTopology;
struct IPartsList;
struct IConnector;

DEFINE_GUIDSTRUCT_HX(IID_IPart, "AE2DE0E4-5BCA-4F2D-AA46-5D13F8FDB3A9");
struct IPart : public IUnknown {
    // In task memory.
    virtual HRESULT GetName(LPWSTR* ppwstrName) = 0;
    // The pin or node number in the low 16 bits, the part type above them.
    virtual HRESULT GetLocalId(UINT* pnId) = 0;
    // The part's global id in task memory.
    virtual HRESULT GetGlobalId(LPWSTR* ppwstrGlobalId) = 0;
    virtual HRESULT GetPartType(PartType* pPartType) = 0;
    // The pin category of a connector, the node type of a subunit.
    virtual HRESULT GetSubType(GUID* pSubType) = 0;
    virtual HRESULT GetControlInterfaceCount(UINT* pCount) = 0;
    virtual HRESULT GetTopologyObject(IDeviceTopology** ppTopology) = 0;
    // The parts whose data flows into this one, and those it flows into (E_NOTFOUND: none).
    virtual HRESULT EnumPartsIncoming(IPartsList** ppParts) = 0;
    virtual HRESULT EnumPartsOutgoing(IPartsList** ppParts) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IPartsList, "6DAA848C-5EB0-45CC-AEA5-998A2CDA1FFB");
struct IPartsList : public IUnknown {
    virtual HRESULT GetCount(UINT* pCount) = 0;
    virtual HRESULT GetPart(UINT nIndex, IPart** ppPart) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IConnector, "9C2C4058-23F5-41DE-877A-DF3AF236A09E");
struct IConnector : public IUnknown {
    virtual HRESULT GetType(ConnectorType* pType) = 0;
    virtual HRESULT GetDataFlow(DataFlow* pFlow) = 0;
    virtual HRESULT ConnectTo(IConnector* pConnectTo) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT IsConnected(BOOL* pbConnected) = 0;
    virtual HRESULT GetConnectedTo(IConnector** ppConTo) = 0;
    virtual HRESULT GetConnectorIdConnectedTo(LPWSTR* ppwstrConnectorId) = 0;
    virtual HRESULT GetDeviceIdConnectedTo(LPWSTR* ppwstrDeviceId) = 0;
};

DEFINE_GUIDSTRUCT_HX(IID_IDeviceTopology, "2A07407E-6497-4A18-9787-32F79BD0D98F");
struct IDeviceTopology : public IUnknown {
    virtual HRESULT GetConnectorCount(UINT* pCount) = 0;
    virtual HRESULT GetConnector(UINT nIndex, IConnector** ppConnector) = 0;
    virtual HRESULT GetSubunitCount(UINT* pCount) = 0;
    // The device id in task memory: an endpoint's id, or the filter's interface path.
    virtual HRESULT GetDeviceId(LPWSTR* ppwstrDeviceId) = 0;
    virtual HRESULT GetPartById(UINT nId, IPart** ppPart) = 0;
};
