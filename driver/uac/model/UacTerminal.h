// Input and output terminals of an Audio Class 1.0 function: the stream type a terminal stands
// for, the jacks behind it (vendor requests), and the output types an output terminal can
// present, with the controls that carry them to the topology and the registry.
#pragma once

#include "driver/uac/model/UacFunctionHost.h"
#include "driver/uac/model/UacRequest.h"
#include "driver/uac/model/UacUnit.h"

// The stream type codes of a terminal type: the value of an input terminal, the feature-record
// type of an input terminal's jack list, and the output type of an output terminal (0x0101 is
// "Stream" there; TerminalTypeToOutputCode gives "SPK" for it).
ULONG TerminalTypeToInputValue(USHORT TerminalType);
ULONG TerminalTypeToInputFeatureCode(USHORT TerminalType);
ULONG TerminalTypeToOutputType(USHORT TerminalType);
ULONG TerminalTypeToOutputCode(USHORT TerminalType);

// The colour of a jack's colour code (0x00RRGGBB).
ULONG JackColourOfCode(ULONG Code);
// Decodes the complete entries of a jack description block of Bytes bytes (at most Announced
// and at most MaxJacks); returns how many were decoded.
ULONG DecodeJackBlock(const UCHAR* Block, ULONG Bytes, ULONG Announced, JackRecord* Records,
                      ULONG MaxJacks);
// The Audio Class 2.0 form: IsConnected from bits 11-8, no presence detection.
ULONG DecodeJackBlock20(const UCHAR* Block, ULONG Bytes, ULONG Announced, JackRecord* Records,
                        ULONG MaxJacks);

// The terminals' vendor requests.
enum : USHORT {
    kTerminalJackValue = 0x02FF,
    kTerminalPresenceValue = 0x0200,
    kTerminalTypeValue = 0x0800,
};
enum : UCHAR {
    kTerminalRequest = 0x81,
    kTerminalTypeListRequest = 0x86,
};

// The jack and type reads a terminal makes; Records is allocated from non-paged pool under
// CUacTerminalBase::kTag and may be null with a count of 0.
class CUacTerminalBase : public IUacTerminal, public CUacUnit {
public:
    static constexpr ULONG kTag = HX_TAG("UA10");
    // The longest jack list a terminal keeps (a list control holds no more).
    static constexpr ULONG kMaxJacks = 32;
    static constexpr ULONG kMaxTypes = 5;

    explicit CUacTerminalBase(LONG lOrdinal) : CUacUnit(lOrdinal) {}

    DECLARE_UAC_UNKNOWN();
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;
    NTSTATUS GetDeviceFeatureRecord(PVOID) override { return STATUS_NOT_IMPLEMENTED; }

    UCHAR GetTerminalId() const { return m_pDescriptor ? m_pDescriptor[3] : 0; }
    USHORT GetTerminalType() const {
        return m_pDescriptor ? USHORT(m_pDescriptor[4] | m_pDescriptor[5] << 8) : 0;
    }

protected:
    using CUacUnit::Init;
    // Checks the descriptor's subtype and length, copies it, builds the controls and chains
    // them.
    NTSTATUS InitTerminal(const UCHAR* Descriptor, IUacFunctionHost* Function, UCHAR Subtype,
                          ULONG MinLength);
    // The terminal's controls, once its descriptor is copied.
    virtual NTSTATUS Build(IUacFunctionHost* Function) = 0;
    // The terminal's id, its kind (input or output) and its source: an output terminal's
    // bSourceID, none for an input terminal.
    NTSTATUS LinkTerminal(bool Output);
    // One type-jacks control per output type (with the feature record of its code), and the
    // terminal selector over them when there are two or more.
    NTSTATUS AddTypeControls(IUacFunctionHost* Function, const ULONG* RecordCodes, ULONG Count);
    // The output type code kept as "UACUnit%02d" under "Settings".
    bool ReadStoredCode(PULONG Code);
    void StoreCode(ULONG Code);
    ULONG ControlTag() const { return m_ulControlTag != 0 ? m_ulControlTag : m_ulPoolTag; }

    // A failing or empty first read is no jacks (success); a failing second read is returned.
    // In the Audio Class 2.0 form a failing first read is returned too.
    NTSTATUS ReadJacks(JackRecord** Records, PULONG Count);
    // Whether the descriptor announces the jack and type controls (always in Audio Class 1.0).
    virtual bool HasConnectorControl() const { return true; }
    // The request of a terminal control: the vendor form of Audio Class 1.0, or the class
    // request (CUR for Get, RANGE for the type list) of 2.0.
    SUacRequest MakeRequest(bool In, bool Range, USHORT Value) const;
    // The presence mask; 0 when the request fails (its status is returned).
    NTSTATUS ReadPresence(PULONG Mask);
    // Copies Count records and sets IsConnected from the presence mask (in both copies). In the
    // Audio Class 2.0 form there is no fallback for jacks without presence detection.
    NTSTATUS CopyWithPresence(JackRecord* Records, ULONG Count, JackRecord* Buffer);
    NTSTATUS SendTypeSelect(USHORT TerminalType);
    NTSTATUS ReadActiveType(PUSHORT TerminalType);
    // The first control of a kind in the terminal's list.
    IUacEntity* FindControl(LONG Kind);
    // The device object whose "Settings" hold the terminal's values.
    PDEVICE_OBJECT SettingsDevice() const {
        return m_pOwner ? m_pOwner->GetDeviceObject() : nullptr;
    }

    // The terminal's arrays and controls come from this tag; the Audio Class 2.0 terminals
    // speak class requests and decode jacks in their form.
    ULONG m_ulPoolTag = kTag;
    // The controls' tag where a family gives its own (0: the pool tag).
    ULONG m_ulControlTag = 0;
    bool m_bUac20 = false;
};

class CUacInputTerminal : public CUacTerminalBase {
public:
    explicit CUacInputTerminal(LONG lOrdinal) : CUacTerminalBase(lOrdinal) {}
    ~CUacInputTerminal() override;

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    NTSTATUS OnUnitChange(ULONG Word1, ULONG Word2, PULONG ControlId) override;

    // IUacTerminal
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS GetValues(PULONG Values) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetJackCount(PULONG Count, ULONG ValueIndex) override;
    NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) override;

protected:
    NTSTATUS Build(IUacFunctionHost* Function) override;

    ULONG m_ulJackCount = 0;
    JackRecord* m_pJacks = nullptr;
};

class CUacOutputTerminal : public CUacTerminalBase {
public:
    explicit CUacOutputTerminal(LONG lOrdinal) : CUacTerminalBase(lOrdinal) {}
    ~CUacOutputTerminal() override;

    using CUacUnit::Init;
    NTSTATUS Init(const UCHAR* Descriptor, IUacFunctionHost* Function);
    NTSTATUS OnUnitChange(ULONG Word1, ULONG Word2, PULONG ControlId) override;

    // IUacTerminal
    NTSTATUS GetValue(PULONG Value) override;
    NTSTATUS GetCount(PULONG Count) override;
    NTSTATUS GetValues(PULONG Values) override;
    NTSTATUS SetValue(ULONG Value) override;
    NTSTATUS GetJackCount(PULONG Count, ULONG ValueIndex) override;
    NTSTATUS GetJackRecords(ULONG BufferSize, JackRecord* Buffer, ULONG ValueIndex) override;

    ULONG GetCurrentType() const { return m_ulCurrentType; }

protected:
    NTSTATUS Build(IUacFunctionHost* Function) override;
    NTSTATUS AllocateTypes(ULONG Count);
    void FreeTypes();
    // Reads the type list into the arrays; one type of the descriptor when there is none.
    NTSTATUS ReadTypes();
    void StoreCurrentType();
    ULONG ReadStoredType(ULONG Default);

    ULONG m_ulCurrentType = 0;
    ULONG m_ulTypeCount = 0;
    PULONG m_pTypeCodes = nullptr;
    PUSHORT m_pTerminalTypes = nullptr;
    PULONG m_pJackCounts = nullptr;
    JackRecord** m_ppJacks = nullptr;
};

// Builders for the walk (the entity keeps its construction reference when it was allocated;
// the status is its Init's).
NTSTATUS BuildUacInputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                               ULONG PoolTag, CUacUnit** Unit);
NTSTATUS BuildUacOutputTerminal(IUacFunctionHost* Function, const UCHAR* Descriptor, LONG Ordinal,
                                ULONG PoolTag, CUacUnit** Unit);
