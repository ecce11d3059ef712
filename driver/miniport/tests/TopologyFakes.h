// Small stand-ins for the topology's tests: audio-class entities that answer the unit
// interfaces a test gives them, an adapter that lists them and a topology port that records the
// events the miniport adds and raises. Requests are sent the way PortCls sends them: the item is
// found in the node's or the filter's table by set and id and its handler is called.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <portcls.h>

#include "driver/core/UacInterfaces.h"
#include "driver/core/stream/StreamInterfaces.h"
#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/uac/controls/UacDevSpecificInterfaces.h"

namespace topology_test {

// Declared ahead because the two types need each other: a face points to its entity, and the
// entity holds its faces by value. That is why the three forwarding methods of TFace are defined
// only after CFakeEntity is complete.
class CFakeEntity;

// One interface of a fake entity; the unknown goes to the entity.
template <typename Interface>
struct TFace : Interface {
    // Set by the entity's constructor. The three unknown methods dereference it unchecked, so a
    // face is usable only as a member of an entity.
    CFakeEntity* Owner = nullptr;
    HRESULT QueryInterface(REFIID riid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
};

struct CTerminalFace final : TFace<IUacTerminal> {
    ULONG Category = 0;
    // Left empty, the terminal reports zero jacks and refuses to copy any records.
    std::vector<JackRecord> Jacks;
    UCHAR Record[32] = {};
    // Decides whether Record is handed out. A test that wants the record read must set this to
    // STATUS_SUCCESS as well as fill the bytes.
    NTSTATUS RecordStatus = STATUS_NOT_IMPLEMENTED;
    NTSTATUS GetValue(PULONG v) override {
        *v = Category;
        return STATUS_SUCCESS;
    }
    // Fixed at one to match GetValues, which writes a single ULONG through the caller's pointer.
    NTSTATUS GetCount(PULONG c) override {
        *c = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValues(PULONG v) override { return GetValue(v); }
    NTSTATUS SetValue(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS GetJackCount(PULONG c, ULONG) override {
        *c = ULONG(Jacks.size());
        return STATUS_SUCCESS;
    }
    // The size is in bytes, and the copy is cut to the smaller of the buffer and the stored jacks.
    // A short buffer therefore succeeds with a truncated copy and no sign of it in the status.
    NTSTATUS GetJackRecords(ULONG size, JackRecord* buffer, ULONG) override {
        if (!size || !buffer || Jacks.empty())
            return STATUS_INVALID_PARAMETER;
        std::memcpy(buffer, Jacks.data(),
                    std::min<size_t>(size, Jacks.size() * sizeof(JackRecord)));
        return STATUS_SUCCESS;
    }
    // No size is passed, so the caller must supply 32 bytes. On a failing RecordStatus the buffer
    // stays untouched.
    NTSTATUS GetDeviceFeatureRecord(PVOID record) override {
        if (NT_SUCCESS(RecordStatus))
            std::memcpy(record, Record, sizeof Record);
        return RecordStatus;
    }
};

struct CSwitchFace final : TFace<IUacSwitch> {
    // Two channels, numbered from 0. The vector's length is both the reported channel count and
    // the limit checked by Get and Set, so resizing it changes all three together.
    std::vector<UCHAR> Values = std::vector<UCHAR>(2);
    NTSTATUS Get(ULONG c, PUCHAR v) override {
        if (c >= Values.size() || !v)
            return STATUS_INVALID_PARAMETER;
        *v = Values[c];
        return STATUS_SUCCESS;
    }
    // Stores the byte as given. When a test sends 7 and finds 1 here, the conversion to a plain
    // boolean took place in the miniport, not in this face.
    NTSTATUS Set(ULONG c, UCHAR v) override {
        if (c >= Values.size())
            return STATUS_INVALID_PARAMETER;
        Values[c] = v;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetChannelCount(PULONG c) override {
        *c = ULONG(Values.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS Init(ULONG, ULONG) override { return STATUS_SUCCESS; }
};

struct CLevelFace final : TFace<IUacLevel> {
    std::vector<LONG> Values = std::vector<LONG>(2);
    // Levels are in 1/65536 dB, as kernel streaming defines them, so the defaults run from -96 dB
    // to 0 dB in steps of 1 dB. A test can overwrite them before it asks for the range.
    LONG Maximum = 0, Minimum = -96 * 65536, Step = 65536;
    NTSTATUS Get(ULONG c, PLONG v) override {
        if (c >= Values.size() || !v)
            return STATUS_INVALID_PARAMETER;
        *v = Values[c];
        return STATUS_SUCCESS;
    }
    // Only the channel is checked. The level is not compared with Minimum and Maximum, so the
    // stored value shows exactly what the miniport passed on.
    NTSTATUS Set(ULONG c, LONG v) override {
        if (c >= Values.size())
            return STATUS_INVALID_PARAMETER;
        Values[c] = v;
        return STATUS_SUCCESS;
    }
    // The order is maximum, minimum, step. All three are LONG pointers, so the compiler would not
    // notice a caller that swaps them.
    NTSTATUS GetRange(PLONG mx, PLONG mn, PLONG st) override {
        *mx = Maximum;
        *mn = Minimum;
        *st = Step;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetChannelCount(PULONG c) override {
        *c = ULONG(Values.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS Init(ULONG, ULONG, LONG, LONG, LONG) override { return STATUS_SUCCESS; }
};

struct CSelectorFace final : TFace<IUacSelector> {
    // Count is independent of the entity's source list. A test that gives a selector another
    // number of sources must set Count too if it relies on the upper limit.
    ULONG Value = 1, Count = 2;
    NTSTATUS GetValue(PULONG v) override {
        *v = Value;
        return STATUS_SUCCESS;
    }
    // With Count at 2, a request for 2 is stored and a request for 3 is refused, leaving the
    // earlier Value in place.
    NTSTATUS SetValue(ULONG v) override {
        if (v > Count)
            return STATUS_INVALID_PARAMETER;
        Value = v;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetCount(PULONG c) override {
        *c = Count;
        return STATUS_SUCCESS;
    }
    NTSTATUS AddChild(IUacSelectorInput*) override { return STATUS_NOT_IMPLEMENTED; }
};

struct CListFace final : TFace<IUacTerminalSelector> {
    // The gap between 2 and 6 makes it visible whether a caller passes a listed value or a
    // position: the third entry is 6, not 3.
    std::vector<ULONG> Values{1, 2, 6};
    ULONG Value = 1;
    NTSTATUS GetValue(PULONG v) override {
        *v = Value;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetCount(PULONG c) override {
        *c = ULONG(Values.size());
        return STATUS_SUCCESS;
    }
    // The caller sizes the buffer from GetCount. The factor 4 is the size of a ULONG, so the
    // default list needs 12 bytes.
    NTSTATUS GetValues(PULONG v) override {
        std::memcpy(v, Values.data(), Values.size() * 4);
        return STATUS_SUCCESS;
    }
    // Accepts a value by membership, not by range: 6 is stored, while 3 is refused although it
    // lies between the smallest and largest entries. A refusal keeps the previous Value.
    NTSTATUS SetValue(ULONG v) override {
        for (ULONG x : Values)
            if (x == v) {
                Value = v;
                return STATUS_SUCCESS;
            }
        return STATUS_INVALID_PARAMETER;
    }
    ULONG IsChangePending() override { return 0; }
    void ClearChangePending() override {}
    NTSTATUS AddChild(IUacChannelGroup*) override { return STATUS_NOT_IMPLEMENTED; }
};

// A block of words that refuses ranges beyond it (the unit's own check).
inline NTSTATUS CopyBlock(std::vector<ULONG>& block, ULONG offset, ULONG count, ULONG* out,
                          const ULONG* in) {
    // The sum is formed in 64 bits because 32 bits could wrap: offset 0xFFFFFFFF plus count 1
    // would become 0 and pass. Widened, it is 0x100000000 and is refused. For a block of 4, offset
    // 1 with count 3 ends exactly at 4 and is allowed.
    if (ULONGLONG(offset) + count > block.size())
        return STATUS_INVALID_PARAMETER;
    // The direction follows from out: non-null reads the block, null writes it from in. Callers
    // pass exactly one of the two pointers. The range was checked beforehand, so a refused call
    // changes no word.
    for (ULONG i = 0; i < count; ++i) {
        if (out)
            out[i] = block[offset + i];
        else
            block[offset + i] = in[i];
    }
    return STATUS_SUCCESS;
}

struct CVendorFace final : TFace<IUacVendorControl> {
    GUID Name{};
    UCHAR Byte = 0;
    // Empty until a test assigns it, so at first any transfer of one word or more is refused.
    std::vector<ULONG> Block;
    NTSTATUS GetNodeName(PVOID n) override {
        std::memcpy(n, &Name, 16);
        return STATUS_SUCCESS;
    }
    // The interface carries one byte, whereas the property value is four bytes wide. Narrowing on
    // a set and widening on a get are therefore left to the miniport.
    NTSTATUS SetValue(UCHAR v) override {
        Byte = v;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(PUCHAR v) override {
        *v = Byte;
        return STATUS_SUCCESS;
    }
    // Gives the block's length in words. The tests read it back through property 2 of the
    // switch-data set.
    NTSTATUS GetParameter(PULONG p) override {
        *p = ULONG(Block.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValues(ULONG i, ULONG c, PULONG v) override {
        return CopyBlock(Block, i, c, v, nullptr);
    }
    NTSTATUS SetValues(ULONG i, ULONG c, const ULONG* v) override {
        return CopyBlock(Block, i, c, nullptr, v);
    }
    // Fails for any index, which the tests use to check that the unit's status reaches the sender
    // of the request.
    NTSTATUS GetItem(ULONG, PVOID, ULONG) override { return STATUS_INVALID_PARAMETER; }
    NTSTATUS Init(ULONG) override { return STATUS_SUCCESS; }
};

struct CDataFace final : TFace<IUacDevSpecificData> {
    // The bytes are not zero, so comparing them with a zero-filled reply buffer fails unless the
    // identity was really copied.
    GUID Identity{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Four words from the start, unlike the vendor face's empty block. The length is in words, and
    // so are the offsets and counts of ReadBlock and WriteBlock.
    std::vector<ULONG> Block = std::vector<ULONG>(4);
    NTSTATUS GetIdentity(PVOID id) override {
        std::memcpy(id, &Identity, 16);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetBlockLength(PULONG w) override {
        *w = ULONG(Block.size());
        return STATUS_SUCCESS;
    }
    NTSTATUS ReadBlock(ULONG o, ULONG c, PULONG w) override {
        return CopyBlock(Block, o, c, w, nullptr);
    }
    NTSTATUS WriteBlock(ULONG o, ULONG c, const ULONG* w) override {
        return CopyBlock(Block, o, c, nullptr, w);
    }
    // Writes three consecutive words, so the caller needs 12 bytes. Index 7 gives 7, 8, 9, which
    // lets a test tell both that the index arrived and that the last word was written.
    NTSTATUS GetItem(ULONG index, PULONG v) override {
        v[0] = index;
        v[1] = index + 1;
        v[2] = index + 2;
        return STATUS_SUCCESS;
    }
};

// One template serves both flag interfaces because they have the same Set and Get. Each instance
// has its own Value, so a request sent to the wrong interface shows up as an unchanged flag.
template <typename Interface>
struct TFlagFace final : TFace<Interface> {
    ULONG Value = 0;
    NTSTATUS Set(ULONG v) override {
        Value = v;
        return STATUS_SUCCESS;
    }
    NTSTATUS Get(PULONG v) override {
        *v = Value;
        return STATUS_SUCCESS;
    }
};

struct CValueFace final : TFace<IUacDevSpecificValue> {
    // The limits are only reported by GetRange; Set does not apply them. They differ from each
    // other and from zero, so a swapped or unfilled range is noticed.
    ULONG Value = 0, Maximum = 100, Minimum = 10;
    NTSTATUS Get(PULONG v) override {
        *v = Value;
        return STATUS_SUCCESS;
    }
    NTSTATUS Set(ULONG v) override {
        Value = v;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetRange(PULONG mx, PULONG mn) override {
        *mx = Maximum;
        *mn = Minimum;
        return STATUS_SUCCESS;
    }
};

// Which faces an entity answers.
enum : ULONG {
    // Each face is one bit because QueryInterface tests them with a mask and a test may combine
    // them. A new face needs the next free power of two and its own branch there.
    kTerminal = 1,
    kSwitch = 2,
    kLevel = 4,
    kSelector = 8,
    kList = 16,
    kVendor = 32,
    kData = 64,
    kFlagA = 128,
    kFlagB = 256,
    kValue = 512,
};

// One object stands behind all its interfaces. The faces are members that exist in every entity,
// and Faces alone decides which of them can be obtained. Lifetime is separate from the reference
// count: the adapter owns the entity, and the count only serves to detect unbalanced references.
class CFakeEntity final : public IUacEntity {
public:
    // Each face gets the address of this object, so an entity must not be copied or moved
    // afterwards: the new faces would still point to the old owner. The adapter allocates each one
    // separately for this reason.
    CFakeEntity(ULONG id, LONG kind, std::vector<ULONG> sources, ULONG faces)
        : Id(id), Kind(kind), Sources(std::move(sources)), Faces(faces) {
        Terminal.Owner = this;
        Switch.Owner = this;
        Level.Owner = this;
        Selector.Owner = this;
        List.Owner = this;
        Vendor.Owner = this;
        Data.Owner = this;
        FlagA.Owner = this;
        FlagB.Owner = this;
        Value.Owner = this;
    }
    // Faces is consulted on each call, so a test can withdraw an interface after the topology is
    // built. Each pointer is cast to its exact interface before it becomes a void pointer, because
    // the caller will use it as that type without further adjustment.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUacEntity))
            *out = static_cast<IUacEntity*>(this);
        else if ((Faces & kTerminal) && IsEqualGUID(riid, IID_IUacTerminal))
            *out = static_cast<IUacTerminal*>(&Terminal);
        else if ((Faces & kSwitch) && IsEqualGUID(riid, IID_IUacSwitch))
            *out = static_cast<IUacSwitch*>(&Switch);
        else if ((Faces & kLevel) && IsEqualGUID(riid, IID_IUacLevel))
            *out = static_cast<IUacLevel*>(&Level);
        else if ((Faces & kSelector) && IsEqualGUID(riid, IID_IUacSelector))
            *out = static_cast<IUacSelector*>(&Selector);
        else if ((Faces & kList) && IsEqualGUID(riid, IID_IUacTerminalSelector))
            *out = static_cast<IUacTerminalSelector*>(&List);
        else if ((Faces & kVendor) && IsEqualGUID(riid, IID_IUacVendorControl))
            *out = static_cast<IUacVendorControl*>(&Vendor);
        else if ((Faces & kData) && IsEqualGUID(riid, IID_IUacDevSpecificData))
            *out = static_cast<IUacDevSpecificData*>(&Data);
        else if ((Faces & kFlagA) && IsEqualGUID(riid, IID_IUacDevSpecificFlagA))
            *out = static_cast<IUacDevSpecificFlagA*>(&FlagA);
        else if ((Faces & kFlagB) && IsEqualGUID(riid, IID_IUacDevSpecificFlagB))
            *out = static_cast<IUacDevSpecificFlagB*>(&FlagB);
        else if ((Faces & kValue) && IsEqualGUID(riid, IID_IUacDevSpecificValue))
            *out = static_cast<IUacDevSpecificValue*>(&Value);
        // The NTSTATUS error is negative when read as an HRESULT, so callers that check it either
        // way see a failure. The output is already null at this point.
        if (!*out)
            return STATUS_INVALID_PARAMETER;
        // The reference is counted on the entity whichever face was returned, and releasing that
        // face lowers the same counter.
        AddRef();
        return STATUS_SUCCESS;
    }
    ULONG AddRef() override { return ULONG(++Refs); }
    // Reaching zero destroys nothing. The object stays readable after the miniport is gone, which
    // is what lets the fixture inspect Refs.
    ULONG Release() override { return ULONG(--Refs); }
    ULONG GetId() override { return Id; }
    LONG GetKind() override { return Kind; }
    ULONG GetSourceCount() override { return ULONG(Sources.size()); }
    // The count is both input and output. A caller with room for 4 asking an entity with sources 1
    // and 5 gets 2 back and two ids; a caller with room for 1 gets just the first.
    NTSTATUS GetSourceIds(PULONG count, PULONG ids) override {
        if (!count || !ids)
            return STATUS_INVALID_PARAMETER;
        if (*count > Sources.size())
            *count = ULONG(Sources.size());
        for (ULONG i = 0; i < *count; ++i)
            ids[i] = Sources[i];
        return STATUS_SUCCESS;
    }
    NTSTATUS ApplyStoredValues() override { return STATUS_SUCCESS; }
    NTSTATUS RefreshFromDevice() override { return STATUS_SUCCESS; }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    NTSTATUS SetSourceIds(ULONG, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }

    ULONG Id;
    LONG Kind;
    std::vector<ULONG> Sources;
    ULONG Faces;
    // Starts at 0, not 1, because the owning pointer holds no counted reference. Balanced use must
    // therefore bring it back to exactly 0.
    LONG Refs = 0;
    CTerminalFace Terminal;
    CSwitchFace Switch;
    CLevelFace Level;
    CSelectorFace Selector;
    CListFace List;
    CVendorFace Vendor;
    CDataFace Data;
    TFlagFace<IUacDevSpecificFlagA> FlagA;
    TFlagFace<IUacDevSpecificFlagB> FlagB;
    CValueFace Value;
};

// These definitions must follow CFakeEntity, since they call its members. Forwarding makes every
// face share the entity's identity, as COM requires: asking any of them for IUnknown gives the
// same pointer.
template <typename Interface>
HRESULT TFace<Interface>::QueryInterface(REFIID riid, void** out) {
    return Owner->QueryInterface(riid, out);
}
template <typename Interface>
ULONG TFace<Interface>::AddRef() {
    return Owner->AddRef();
}
template <typename Interface>
ULONG TFace<Interface>::Release() {
    return Owner->Release();
}

// The adapter: lists the entities, keeps the unit-change registration and hands out a device
// object whose "Settings" the test fills.
class CFakeAdapter final : public IUsbAudioAdapter {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IUsbAudioAdapter)) {
            *out = static_cast<IUsbAudioAdapter*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return ULONG(++Refs); }
    ULONG Release() override { return ULONG(--Refs); }
    NTSTATUS GetStreamInformation(ULONG, PVOID) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetComponentId(PVOID) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG GetStreamCount() override { return 0; }
    NTSTATUS GetStream(ULONG, IStreamEngine**) override { return STATUS_NOT_IMPLEMENTED; }
    // The list holds units as well as terminals, so the miniport sees the whole graph through this
    // pair of methods.
    ULONG GetTerminalCount() override { return ULONG(Entities.size()); }
    // The pointer is handed out without adding a reference. A caller that wants to keep it must
    // take its own, and must not release the borrowed one.
    NTSTATUS GetTerminal(ULONG i, PUNKNOWN* out) override {
        if (i >= Entities.size())
            return STATUS_INVALID_PARAMETER;
        *out = Entities[i].get();
        return STATUS_SUCCESS;
    }
    PDEVICE_OBJECT GetDeviceObject() override { return Device; }
    NTSTATUS Init(PRESOURCELIST, PDEVICE_OBJECT, PDEVICE_OBJECT, PDEVICE_OBJECT) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Start() override { return STATUS_SUCCESS; }
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    // There is a single slot, so a second registration replaces the first callback while
    // Registrations goes on to 2. The handle is just a non-null pointer; UnregisterCallback
    // ignores it.
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION f, PVOID c, PVOID* h) override {
        Callback = f;
        Context = c;
        *h = this;
        ++Registrations;
        return STATUS_SUCCESS;
    }
    // Clearing the callback turns later calls of SendUnitChange into no-ops, so a freed miniport
    // is not called. Registrations returns to 0 when the calls are paired.
    NTSTATUS UnregisterCallback(PVOID) override {
        Callback = nullptr;
        --Registrations;
        return STATUS_SUCCESS;
    }
    NTSTATUS Wake() override { return STATUS_SUCCESS; }
    NTSTATUS DeviceStart() override { return STATUS_SUCCESS; }
    NTSTATUS Reserved() override { return STATUS_SUCCESS; }
    NTSTATUS LinkEntities() override { return STATUS_SUCCESS; }
    NTSTATUS FillStreamInformation(ULONG, PVOID, PVOID, PVOID) override {
        return STATUS_NOT_IMPLEMENTED;
    }

    // The vector may move its smart pointers as it grows, but the entities stay where they are.
    // The returned pointer thus remains valid for the adapter's life, and the caller must not
    // delete it.
    CFakeEntity* Add(ULONG id, LONG kind, std::vector<ULONG> sources, ULONG faces) {
        Entities.push_back(std::make_unique<CFakeEntity>(id, kind, std::move(sources), faces));
        return Entities.back().get();
    }
    // A terminal: kind 0 (input) or 1 (output), with its category.
    CFakeEntity* AddTerminal(ULONG id, LONG kind, ULONG category, std::vector<ULONG> sources = {}) {
        // Only the terminal face is enabled, so such an entity refuses the unit interfaces.
        CFakeEntity* e = Add(id, kind, std::move(sources), kTerminal);
        e->Terminal.Category = category;
        return e;
    }
    // Sends the unit-change record as the function does.
    void SendUnitChange(ULONG id) {
        // The record lives on the stack for the length of the call, so a receiver must copy
        // whatever it needs later.
        StreamNotification record = MakeUnitChangeNotification(id);
        if (Callback)
            Callback(Context, &record, nullptr);
    }

    std::vector<std::unique_ptr<CFakeEntity>> Entities;
    // Null unless a test supplies a device object, in which case the test also keeps ownership of
    // it.
    PDEVICE_OBJECT Device = nullptr;
    PCALLBACK_FUNCTION Callback = nullptr;
    PVOID Context = nullptr;
    LONG Refs = 0;
    LONG Registrations = 0;
};

struct SRaised {
    // Held by value, since the port receives only a pointer to the set and the entry is examined
    // after the call has returned.
    GUID Set;
    ULONG Id;
    BOOL PinEvent;
    ULONG Pin;
    BOOL NodeEvent;
    ULONG Node;
};

// The port: IPortTopology and IPortEvents, recording what it is given.
class CFakePort final : public IPortTopology, public IPortEvents {
public:
    // The port has two interface bases and so two possible IUnknown pointers. The answer always
    // goes through IPortTopology to keep one identity, and the same pointer serves for IPort, from
    // which IPortTopology derives.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPortTopology) ||
            IsEqualGUID(riid, IID_IPort))
            *out = static_cast<IPortTopology*>(this);
        else if (AnswerEvents && IsEqualGUID(riid, IID_IPortEvents))
            *out = static_cast<IPortEvents*>(this);
        if (!*out)
            return STATUS_INVALID_PARAMETER;
        AddRef();
        return STATUS_SUCCESS;
    }
    ULONG AddRef() override { return ULONG(++Refs); }
    ULONG Release() override { return ULONG(--Refs); }
    NTSTATUS Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
                            PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    // Keeps the pointer only. The entry still belongs to the caller and must outlive any test code
    // that looks into it.
    void AddEventToEventList(PKSEVENT_ENTRY entry) override { Added.push_back(entry); }
    void GenerateEventList(GUID* set, ULONG id, BOOL pinEvent, ULONG pin, BOOL nodeEvent,
                           ULONG node) override {
        Raised.push_back({*set, id, pinEvent, pin, nodeEvent, node});
    }

    // Set to false, it makes the port refuse IPortEvents, so a test can run the miniport against a
    // port without event support.
    bool AnswerEvents = true;
    LONG Refs = 0;
    std::vector<PKSEVENT_ENTRY> Added;
    std::vector<SRaised> Raised;
};

// A topology built over a fake adapter and port; released by the fixture.
struct STopology {
    // Holds the one reference that keeps the topology alive. Miniport below points to the same
    // object without a reference of its own, so it is valid only until Free.
    PUNKNOWN Unknown = nullptr;
    CKernelLibTopology* Miniport = nullptr;
    NTSTATUS InitStatus = STATUS_UNSUCCESSFUL;

    // Creates the object, obtains its typed interface and initialises it. If creation fails,
    // InitStatus keeps its starting value and Unknown may not be used. If only Init fails, the
    // object still exists and Free must still be called.
    NTSTATUS Build(CFakeAdapter& adapter, CFakePort& port) {
        NTSTATUS status =
            CreateKernelLibTopology(&Unknown, CLSID_PortTopology, nullptr, NonPagedPool);
        if (!NT_SUCCESS(status))
            return status;
        PMINIPORTTOPOLOGY typed = nullptr;
        Unknown->QueryInterface(IID_IMiniportTopology, reinterpret_cast<void**>(&typed));
        Miniport = static_cast<CKernelLibTopology*>(typed);
        // Giving the reference back before the call to Init is fine because Unknown still holds
        // the object. Afterwards the test owns a single reference, so one Release in Free is
        // enough.
        typed->Release();
        InitStatus = typed->Init(&adapter, nullptr, &port);
        return InitStatus;
    }
    // Clearing the pointers makes a repeated call, or one before Build, do nothing. It has to run
    // while the adapter and the port still exist, since the miniport was initialised with both.
    void Free() {
        if (Unknown)
            Unknown->Release();
        Unknown = nullptr;
        Miniport = nullptr;
    }
    // Returns null if the description is refused. Miniport itself is not checked, so a successful
    // Build must come first.
    const PCFILTER_DESCRIPTOR* Descriptor() {
        PPCFILTER_DESCRIPTOR d = nullptr;
        return NT_SUCCESS(Miniport->GetDescription(&d)) ? d : nullptr;
    }
    // Spelling out the base classes fixes which IUnknown the handlers receive, so the result does
    // not depend on how many interfaces the class implements.
    PUNKNOWN Target() { return static_cast<IMiniport*>(static_cast<IMiniportTopology*>(Miniport)); }
};

// One property request to a node (node table) or the filter (node ULONG(-1)), as PortCls sends
// it: Instance is what follows the node or property header.
struct SRequest {
    // This value survives when no handler ran, either because the item is not in the table or
    // because its flags lack the verb. Found tells the two cases apart.
    NTSTATUS Status = STATUS_NOT_FOUND;
    // The size as the handler left it: bytes written on success, or the size needed when the
    // buffer was too small. Value keeps the length that was sent.
    ULONG ValueSize = 0;
    std::vector<UCHAR> Value;
    bool Found = false;
};

// Compares the sets by content, not by pointer. Indexing steps by the size of PCPROPERTY_ITEM, so
// the tables searched here must consist of plain items.
inline const PCPROPERTY_ITEM* FindItem(const PCAUTOMATION_TABLE* table, const GUID& set, ULONG id) {
    if (!table)
        return nullptr;
    for (ULONG i = 0; i < table->PropertyCount; ++i)
        if (IsEqualGUID(*table->Properties[i].Set, set) && table->Properties[i].Id == id)
            return &table->Properties[i];
    return nullptr;
}

// Runs the handler synchronously and returns its outcome together with the buffer. The instance is
// taken by value because the request needs a writable pointer. A non-zero fill shows which bytes
// the handler left alone.
inline SRequest Send(STopology& t, ULONG node, const GUID& set, ULONG id, ULONG verb,
                     std::vector<ULONG> instance, ULONG valueSize, UCHAR fill = 0,
                     const std::vector<UCHAR>& value = {}) {
    SRequest out;
    const PCFILTER_DESCRIPTOR* d = t.Descriptor();
    const PCAUTOMATION_TABLE* table = nullptr;
    // ULONG(-1) is the filter marker and has to be tested before the comparison with the node
    // count, where it would pass for a node number that is too large.
    if (node == ULONG(-1))
        table = d->AutomationTable;
    else if (node < d->NodeCount)
        table = d->Nodes[node].AutomationTable;
    else if (d->NodeCount)
        table = d->Nodes[0].AutomationTable;  // a number beyond the nodes, through a real table
    const PCPROPERTY_ITEM* item = FindItem(table, set, id);
    if (!item)
        return out;
    out.Found = true;
    // Basic support is let through whatever the flags say; other verbs need their bit in the item.
    // A refused verb thus leaves Found true and Status at STATUS_NOT_FOUND.
    if (verb != KSPROPERTY_TYPE_BASICSUPPORT && !(item->Flags & verb))
        return out;  // PortCls does not offer the verb
    out.Value.assign(valueSize, fill);
    // Input bytes that do not fit are dropped, so a 4-byte value can be sent with a 3-byte size to
    // try a short buffer.
    for (size_t i = 0; i < value.size() && i < out.Value.size(); ++i)
        out.Value[i] = value[i];
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = t.Target();
    r.Node = node;
    r.PropertyItem = item;
    r.Verb = verb;
    // In bytes: an instance of {1, 3} gives 8. An empty instance becomes a null pointer with size
    // 0.
    r.InstanceSize = ULONG(instance.size() * 4);
    r.Instance = instance.empty() ? nullptr : instance.data();
    r.ValueSize = valueSize;
    r.Value = valueSize ? out.Value.data() : nullptr;
    out.Status = item->Handler(&r);
    // The handler reports through the request, so its size must be read back after the call.
    out.ValueSize = r.ValueSize;
    return out;
}

// Word 10 is the four bytes at offset 40. An index beyond the buffer yields 0, so a check for 0
// should be paired with one of the size. The copy avoids reading a ULONG from an unaligned
// address.
inline ULONG Word(const SRequest& r, size_t index) {
    ULONG v = 0;
    if (r.Value.size() >= (index + 1) * 4)
        std::memcpy(&v, r.Value.data() + index * 4, 4);
    return v;
}

// Uses the machine's byte order: on a little-endian target 0x0102 becomes 02 01 00 00, so the low
// byte comes first.
inline std::vector<UCHAR> Bytes(ULONG v) {
    std::vector<UCHAR> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

}  // namespace topology_test
