// The headphone family's two processing controls on its feature units: selector 0x8B, the
// room virtualiser of the eight-channel render stream, and selector 0x8C, the virtual
// headphone engine behind the surround-headphone wrapper with its level and room variant.
// Each is the one-byte vendor switch of the unit (on the device and in the registry), a
// device-specific node of the topology under its own name, and a sink of the render stream.
#pragma once

#include "driver/fx/virtualizers/HeadphoneRoom8to2.h"
#include "driver/uac/UacVendorByteControl.h"

class CAsioSurroundHeadphone;

// Buffer sets: eight channels of one 512-frame block each.
constexpr ULONG kHeadphoneSetChannels = 8;
constexpr ULONG kHeadphoneSetFrames = 512;
constexpr ULONG kHeadphoneBufferTag = HX_TAG("DoHP");
constexpr ULONG kHeadphoneWrapperTag = HX_TAG("AURL");

// One table of eight channel buffers, from non-paged pool under "DoHP".
struct SHeadphoneBufferSet {
    float** ppChannels = nullptr;
    NTSTATUS Allocate();
    void Free();
};

class CUacHeadphoneRoomUnit : public CUacVendorByteControl {
public:
    explicit CUacHeadphoneRoomUnit(LONG lId) : CUacVendorByteControl(lId) {}
    ~CUacHeadphoneRoomUnit() override;

    using CUacVendorByteControl::Init;
    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);

    const HeadphoneRoomState* GetEngineState() const { return m_pEngine; }

private:
    HeadphoneRoomState* m_pEngine = nullptr;
    SHeadphoneBufferSet m_Plain;
    SHeadphoneBufferSet m_Processed;
};

class CUacVirtualHeadphoneUnit : public CUacVendorByteControl {
public:
    static constexpr ULONG kValueCount = 2;
    static constexpr ULONG kMaxLevel = 2;
    static constexpr ULONG kWorkCapacity = 16384;

    explicit CUacVirtualHeadphoneUnit(LONG lId) : CUacVendorByteControl(lId) {}
    ~CUacVirtualHeadphoneUnit() override;

    using CUacVendorByteControl::Init;
    NTSTATUS Init(PUNKNOWN Unit, ULONG Selector, PDEVICE_OBJECT DeviceObject);

    // Value 0: the level, 0 to 2; value 1: the room variant (the wrapper's flag).
    NTSTATUS GetValues(ULONG Index, ULONG Count, PULONG Values) override;
    NTSTATUS SetValues(ULONG Index, ULONG Count, const ULONG* Values) override;

    CAsioSurroundHeadphone* GetWrapper() const { return m_pWrapper; }

private:
    void ApplyLevel(ULONG Level);
    void ApplyRoomFlag(ULONG Value);
    void StoreValue(ULONG Index);

    CAsioSurroundHeadphone* m_pWrapper = nullptr;
    SHeadphoneBufferSet m_Plain;
    WAVEFORMATEX m_EngineFormat = {};
    ULONG m_ulValues[kValueCount] = {};
    ULONG m_ulWorkCapacity = 0;
    SHeadphoneBufferSet m_Work;
    SHeadphoneBufferSet m_Carry;
};
