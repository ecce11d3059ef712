// The effect value nodes: each holds one fixed-layout record and passes it, or its fields, to
// one interface of the effects filter.
#include <cstring>

#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace effect_value_nodes_detail {

// Holds the user's setting for each effect and keeps the effects filter, the node's record and the
// registry in step. Build creates a node and attaches it; its Start loads the stored value over
// the defaults and pushes the result to the filter. A SET normally goes to the filter first and
// reaches the record and registry only once accepted, whereas the enhancement node stores first. A
// GET is answered from the node's record and never asks the filter. Registry names are shared
// between the two SFX nodes, so their record sizes have to be handled together.
constexpr ULONG kTagLivi = HX_TAG("Livi");
constexpr ULONG kTagSurr = HX_TAG("SURR");
// Set in the item word of an equaliser SET to announce which item the next GET wants.
constexpr ULONG kArmBit = kEffectItemArm;
constexpr ULONG kEqChannels = 8;
constexpr ULONG kEqBands = 10;
// The first number after the bands 0-9, so item tests can use a single upper limit.
constexpr ULONG kEqEnableItem = 10;

// Copies the bytes instead of casting the pointer, since a property buffer promises no alignment.
LONG ReadLong(const void* p, ULONG offset) {
    LONG v = 0;
    memcpy(&v, static_cast<const UCHAR*>(p) + offset, sizeof v);
    return v;
}

void WriteLong(void* p, ULONG offset, LONG v) {
    memcpy(static_cast<UCHAR*>(p) + offset, &v, sizeof v);
}

// Creates a node of class T, gives it its registry place and attaches it to the miniport's filter.
// *Out is null on every failure past the first check and holds one reference on success. Miniport
// must not be null.
template <class T>
NTSTATUS Build(CKernelLibWaveCyclic* Miniport, ULONG Tag, IEffectSettingNode** Out) {
    if (!Out)
        return STATUS_INVALID_PARAMETER;
    *Out = nullptr;
    // Non-paged because the object may be touched at raised IRQL. A failed allocation returns null
    // here and does not throw.
    T* node = new (NonPagedPool, Tag) T();
    if (!node)
        return STATUS_INSUFFICIENT_RESOURCES;
    IEffectSettingNode* iface = nullptr;
    // A new CUnknown starts with a count of zero, and this query raises it to one. That is why a
    // failure here is cleaned up with delete, and a later one with Release.
    NTSTATUS status =
        node->NonDelegatingQueryInterface(IID_IEffectSettingNode, reinterpret_cast<PVOID*>(&iface));
    if (!NT_SUCCESS(status)) {
        delete node;
        return status;
    }
    PSTREAMENGINE engine = Miniport->GetStreamEngine();
    // Without an engine the stream index picks the registry slot, offset by 24 * 256 = 6144:
    // stream 2 uses index 6146, so its equaliser enable is stored as EqEnable6146.
    const LONG index =
        engine ? Miniport->RegistryIndex() : LONG(24 * 256 + Miniport->GetStreamIndex());
    node->SetRegistry(Miniport->GetAdapter() ? Miniport->GetAdapter()->GetDeviceObject() : nullptr,
                      index);
    // Runs the node's Start, so the registry place must already be set. A miniport without an
    // effects filter fails here and gets no node.
    status = node->Attach(Miniport->GetEffectFilter());
    if (!NT_SUCCESS(status)) {
        iface->Release();
        return status;
    }
    *Out = iface;
    return STATUS_SUCCESS;
}

}  // namespace effect_value_nodes_detail

// Equaliser (node 5): enable and 80 gains (channel x 10 + band); items 0-9 a band on every
// channel, item 10 the enable; GET by arming.
class CEqualizerNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IEqualizer; }
    // The downcast holds because Attach obtained m_pEffect with the id returned by
    // EffectInterfaceId; the two have to be changed together. The other nodes use the same
    // pairing.
    IEqualizer* Eq() const { return static_cast<IEqualizer*>(m_pEffect); }

    // The setters' answers are ignored, so a refused stored value does not stop the node from
    // being built. Gains are sent per channel here because the stored table may differ between
    // channels.
    NTSTATUS Start() override {
        Load(u"EqEnable", &m_bEnable, sizeof m_bEnable);
        Load(u"EqGain", m_Gains, sizeof m_Gains);
        Eq()->EnableEq(m_bEnable);
        for (ULONG c = 0; c < effect_value_nodes_detail::kEqChannels; ++c)
            for (ULONG b = 0; b < effect_value_nodes_detail::kEqBands; ++b)
                Eq()->SetChannelBandGain(c, b,
                                         m_Gains[c * effect_value_nodes_detail::kEqBands + b]);
        return STATUS_SUCCESS;
    }

    // The first word names the item and the second carries its value. An item with the arm bit
    // only records what the next GET is to read and changes no setting.
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        namespace d = effect_value_nodes_detail;
        if (!Buffer || Size < 8 || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        const ULONG item = ULONG(d::ReadLong(Buffer, 0));
        if (item & d::kArmBit) {
            // Both words are kept, since the reply is built from this request.
            memcpy(m_Request, Buffer, sizeof m_Request);
            m_bArmed = 1;
            return STATUS_SUCCESS;
        }
        if (item == d::kEqEnableItem) {
            // The enable is one byte; the three bytes after it are not looked at.
            const UCHAR enable = static_cast<const UCHAR*>(Buffer)[4];
            const HRESULT hr = Eq()->EnableEq(enable);
            if (hr < 0)
                return NTSTATUS(hr);
            m_bEnable = enable;
            Store(u"EqEnable", &m_bEnable, sizeof m_bEnable);
            return STATUS_SUCCESS;
        }
        // The item was read as unsigned, so this one comparison also rejects negative numbers.
        if (item >= d::kEqBands)
            return STATUS_UNSUCCESSFUL;
        const LONG gain = d::ReadLong(Buffer, 4);
        const HRESULT hr = Eq()->SetBandGain(item, gain);
        // The refusal is the caller's answer: nothing is stored.
        if (hr < 0)
            return NTSTATUS(hr);
        // The filter call covers every channel at once, so the table has to follow: band 3 fills
        // entries 3, 13, 23 and so on up to 73. The next Start replays the table channel by
        // channel.
        for (ULONG c = 0; c < d::kEqChannels; ++c)
            m_Gains[c * d::kEqBands + item] = gain;
        Store(u"EqGain", m_Gains, sizeof m_Gains);
        return STATUS_SUCCESS;
    }

    // Needs an arming SET first, and each arming serves one successful GET. Arming item 3 and then
    // reading returns the words 3 and the gain of band 3.
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        namespace d = effect_value_nodes_detail;
        if (!Buffer || Size < 8 || !m_bArmed)
            return STATUS_UNSUCCESSFUL;
        const ULONG item = ULONG(d::ReadLong(m_Request, 0)) & ~d::kArmBit;
        // Item 10 is allowed here, unlike in the band check of SetValue. A refusal leaves the node
        // armed.
        if (item > d::kEqEnableItem)
            return STATUS_UNSUCCESSFUL;
        m_bArmed = 0;
        // The arm bit is removed so that the reply names the plain item.
        d::WriteLong(m_Request, 0, LONG(item));
        memcpy(Buffer, m_Request, sizeof m_Request);
        // For the enable only byte 4 is replaced; bytes 5 to 7 come back as the arming request had
        // them. For a band, index item is channel 0, which stands for all channels after a SET.
        if (item == d::kEqEnableItem)
            static_cast<UCHAR*>(Buffer)[4] = m_bEnable;
        else
            d::WriteLong(Buffer, 4, m_Gains[item]);
        return STATUS_SUCCESS;
    }

private:
    UCHAR m_bEnable = 0;
    LONG m_Gains[effect_value_nodes_detail::kEqChannels * effect_value_nodes_detail::kEqBands] = {};
    // The last arming request, meaningful only while m_bArmed is set.
    UCHAR m_Request[8] = {};
    UCHAR m_bArmed = 0;
};

// Smart volume (node 8): one 32-bit value.
class CSmartVolumeNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_ISmartVolume; }
    ISmartVolume* Sv() const { return static_cast<ISmartVolume*>(m_pEffect); }

    // With nothing stored the default 0 is pushed, so the filter and the node agree from the
    // beginning.
    NTSTATUS Start() override {
        Load(u"SmartVolumeParams", &m_ulValue, sizeof m_ulValue);
        Sv()->SetSmartVolume(m_ulValue);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < 4 || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        ULONG value = 0;
        memcpy(&value, Buffer, sizeof value);
        // An unchanged value succeeds without a filter call or a registry write, which keeps
        // repeated SETs cheap.
        if (value == m_ulValue)
            return STATUS_SUCCESS;
        const HRESULT hr = Sv()->SetSmartVolume(value);
        if (hr < 0)
            return NTSTATUS(hr);
        // Updated only after the filter accepted it, otherwise the comparison above would swallow
        // a retry of a refused value.
        m_ulValue = value;
        Store(u"SmartVolumeParams", &m_ulValue, sizeof m_ulValue);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < 4)
            return STATUS_UNSUCCESSFUL;
        memcpy(Buffer, &m_ulValue, sizeof m_ulValue);
        return STATUS_SUCCESS;
    }

private:
    ULONG m_ulValue = 0;
};

// Dolby Headphone (node 13): the last set 8-byte record {enable byte, three bytes, room}. A
// stored record is what the node starts from; without one the older enable and room values.
class CDolbyHeadphoneNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IDolbyHeadphone; }
    IDolbyHeadphone* Dh() const { return static_cast<IDolbyHeadphone*>(m_pEffect); }

    NTSTATUS Start() override {
        namespace d = effect_value_nodes_detail;
        ULONG enable = 0;
        // The room used when neither the record nor the older room value is stored.
        ULONG room = 1;
        if (Load(u"DolbyHeadphoneParam", m_Record, sizeof m_Record)) {
            enable = m_Record[0];
            room = ULONG(d::ReadLong(m_Record, 4));
        } else {
            // The older values are full words, while the record keeps the enable in a byte. The
            // mask gives both sources the same range: 0x101 becomes 1.
            Load(u"DHEnable", &enable, sizeof enable);
            Load(u"DHRoom", &room, sizeof room);
            enable &= 0xFF;
        }
        // Taken over as the filter's state, so a later SET of the same room can skip the room
        // call.
        m_ulEnable = enable;
        m_ulRoom = room;
        Dh()->EnableDolbyHeadphone(enable);
        Dh()->SetDolbyHeadphoneRoom(room);
        return STATUS_SUCCESS;
    }
    // Sends the enable first and the room only when the effect is being switched on with a new
    // one. Enable 1 with room 2 after room 1 makes both calls; enable 0 with room 2 makes just the
    // first, yet the record still keeps room 2.
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        namespace d = effect_value_nodes_detail;
        if (!Buffer || Size < 8 || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        const UCHAR* bytes = static_cast<const UCHAR*>(Buffer);
        const ULONG enable = bytes[0];
        const ULONG room = ULONG(d::ReadLong(Buffer, 4));
        HRESULT hr = Dh()->EnableDolbyHeadphone(enable);
        if (hr < 0)
            return NTSTATUS(hr);
        m_ulEnable = enable;
        // A room the filter already has is not sent again; the record still takes the new
        // enable, or a switch turned on again in the same room would read back as off.
        if (enable == 1 && room != m_ulRoom) {
            hr = Dh()->SetDolbyHeadphoneRoom(room);
            if (hr < 0)
                return NTSTATUS(hr);
            // Tracks the room last sent, not the one in the record. After a SET with the effect
            // off the two can differ, and that difference is what makes the next switch-on send
            // the room.
            m_ulRoom = room;
        }
        memcpy(m_Record, Buffer, sizeof m_Record);
        Store(u"DolbyHeadphoneParam", m_Record, sizeof m_Record);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < 8)
            return STATUS_UNSUCCESSFUL;
        memcpy(Buffer, m_Record, sizeof m_Record);
        return STATUS_SUCCESS;
    }

private:
    ULONG m_ulEnable = 0;
    // Matches the fallback room in Start.
    ULONG m_ulRoom = 1;
    UCHAR m_Record[8] = {};
    static_assert(sizeof(m_Record) == sizeof(EffectDolbyHeadphoneRecord));
};

// Pro Logic IIx (node 14) and Neo (node 15): a whole record the decoder takes at once.
class CProLogicIIxNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IProLogicIIx; }
    IProLogicIIx* Pl() const { return static_cast<IProLogicIIx*>(m_pEffect); }

    NTSTATUS Start() override {
        Load(u"Pl2xParam", m_Words, sizeof m_Words);
        // The decoder gets a scratch copy, so m_Words stays intact whatever is done through the
        // pointer.
        ULONG copy[5];
        memcpy(copy, m_Words, sizeof copy);
        Pl()->SetProLogicParams(copy);
        return STATUS_SUCCESS;
    }
    // The five words are accepted or refused as a unit. After a refusal the node and registry keep
    // the previous record, and a larger buffer is fine because only the first 20 bytes count.
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < sizeof m_Words || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        ULONG copy[5];
        memcpy(copy, Buffer, sizeof copy);
        const HRESULT hr = Pl()->SetProLogicParams(copy);
        if (hr < 0)
            return NTSTATUS(hr);
        memcpy(m_Words, Buffer, sizeof m_Words);
        Store(u"Pl2xParam", m_Words, sizeof m_Words);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < sizeof m_Words)
            return STATUS_UNSUCCESSFUL;
        memcpy(Buffer, m_Words, sizeof m_Words);
        return STATUS_SUCCESS;
    }

private:
    // Pushed at start when nothing is stored. A shorter stored value replaces only the leading
    // words and leaves the rest of these defaults.
    ULONG m_Words[5] = {0, 2, 7, 3, 0};
    static_assert(sizeof(m_Words) == sizeof(EffectProLogicIIxRecord));
};

class CNeoNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_INeoPc; }
    INeoPc* Neo() const { return static_cast<INeoPc*>(m_pEffect); }

    // A refused stored record is not reported, so the node exists and can still take a SET.
    NTSTATUS Start() override {
        Load(u"NeoParam", &m_Params, sizeof m_Params);
        Neo()->SetNeoParams(&m_Params);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < sizeof m_Params || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        // Copied into a typed local because the caller's buffer may not be aligned for the float
        // in the record.
        NeoParams params;
        memcpy(&params, Buffer, sizeof params);
        const HRESULT hr = Neo()->SetNeoParams(&params);
        if (hr < 0)
            return NTSTATUS(hr);
        // Assigned after acceptance, so a GET following a refused SET still returns the previous
        // parameters.
        m_Params = params;
        Store(u"NeoParam", &m_Params, sizeof m_Params);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < sizeof m_Params)
            return STATUS_UNSUCCESSFUL;
        memcpy(Buffer, &m_Params, sizeof m_Params);
        return STATUS_SUCCESS;
    }

private:
    NeoParams m_Params = {0, 1, 0.5f, 7};
    // The property's record is copied byte for byte into the filter's own structure, which works
    // only while both have the same size.
    static_assert(sizeof(NeoParams) == sizeof(EffectNeoRecord));
};

// GX (node 3000): a float and five words for the 3D sources; a refused start fails the build,
// a refused SET sends the stored record again.
class CGxNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IGxEffect; }
    IGxEffect* Gx() const { return static_cast<IGxEffect*>(m_pEffect); }

    using SRecord = EffectGxRecord;

    // Sends the factor and the five words one at a time and stops at the first refusal, so the
    // filter may be left with part of a record; callers have to deal with that. Word 4 goes before
    // word 3, and the numbering is one ahead of the array: lWords[3] is word 4.
    HRESULT Push(const SRecord& r) {
        HRESULT hr = Gx()->Set3dSourceFactor(r.fFactor);
        if (hr >= 0)
            hr = Gx()->Set3dSourceWord1(r.lWords[0]);
        if (hr >= 0)
            hr = Gx()->Set3dSourceWord2(r.lWords[1]);
        if (hr >= 0)
            hr = Gx()->Set3dSourceWord4(r.lWords[3]);
        if (hr >= 0)
            hr = Gx()->Set3dSourceWord3(r.lWords[2]);
        if (hr >= 0)
            hr = Gx()->Set3dSourceWord5(r.lWords[4]);
        return hr;
    }
    // Unlike the other value nodes, this one reports a refusal. Attach then fails, Build drops the
    // node, and BuildEffectSettingNodes empties the whole node list.
    NTSTATUS Start() override {
        Load(u"GXParam", &m_Record, sizeof m_Record);
        const HRESULT hr = Push(m_Record);
        return hr < 0 ? NTSTATUS(hr) : STATUS_SUCCESS;
    }
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < sizeof(SRecord) || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        SRecord r;
        // Kept apart from m_Record until the push succeeds, because the old record is needed to
        // undo a partial one.
        memcpy(&r, Buffer, sizeof r);
        const HRESULT hr = Push(r);
        if (hr < 0) {
            Push(m_Record);  // the filter goes back to what the node and the registry hold
            return NTSTATUS(hr);
        }
        // From here this record is also what a later refused SET falls back to.
        m_Record = r;
        Store(u"GxParam", &m_Record, sizeof m_Record);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < sizeof(SRecord))
            return STATUS_UNSUCCESSFUL;
        memcpy(Buffer, &m_Record, sizeof m_Record);
        return STATUS_SUCCESS;
    }

private:
    // Factor 1.0, with 2000 going out as word 3 and 60 as word 4.
    SRecord m_Record = {1.0f, {0, 0, 2000, 60, 0}};
};

// The surround-headphone effect: node 10 holds the first four fields, node 17 all nine; both
// keep them in "SfxEffect".
using SSfxRecord = EffectSfxRecord;

class CSfxNodeBase : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_ISfxEffect; }
    ISfxEffect* Sfx() const { return static_cast<ISfxEffect*>(m_pEffect); }

protected:
    // Sends the fields of `to` that differ from m_Record (all when Force); the first refusal.
    HRESULT SendChanges(const SSfxRecord& to, bool Extended, bool Whole, bool Force) {
        const SSfxRecord& from = m_Record;
        HRESULT hr = S_OK;
        // Once a call is refused, hr stays negative and the remaining steps do nothing, so the
        // first refusal is what gets returned.
        auto step = [&](bool changed, auto call) {
            if (hr >= 0 && (changed || Force))
                hr = call();
        };
        step(to.lMode != from.lMode, [&] { return Sfx()->SetSFXMode(ULONG(to.lMode)); });
        step(to.lSpeakerRoom != from.lSpeakerRoom,
             [&] { return Sfx()->SetSFXSpkRoom(ULONG(to.lSpeakerRoom)); });
        step(to.lHeadphoneRoom != from.lHeadphoneRoom,
             [&] { return Sfx()->SetSFXHpRoom(ULONG(to.lHeadphoneRoom)); });
        step(to.lEnable != from.lEnable, [&] { return Sfx()->EnableSfx(ULONG(to.lEnable)); });
        if (!Extended)
            return hr;
        step(to.lOptionC != from.lOptionC,
             [&] { return Sfx()->SetSfxOptionC(ULONG(to.lOptionC)); });
        step(to.lOptionD != from.lOptionD,
             [&] { return Sfx()->SetSfxOptionD(ULONG(to.lOptionD)); });
        if (Whole) {
            step(to.lSwitchA != from.lSwitchA,
                 [&] { return Sfx()->SetSfxOptionA(ULONG(to.lSwitchA)); });
            step(to.lSwitchB != from.lSwitchB,
                 [&] { return Sfx()->SetSfxOptionB(ULONG(to.lSwitchB)); });
            // A NaN level compares unequal even to itself and is therefore sent each time.
            step(!(to.fLevel == from.fLevel), [&] { return Sfx()->SetSfxLevel(to.fLevel); });
        }
        return hr;
    }

    // What the fields hold until a stored record is loaded; a short stored record leaves the tail
    // at these values, such as the level 6.0.
    SSfxRecord m_Record = {0, 0, 1, 1, 0, 0, 0, 0, 6.0f};
};

class CSfxNode final : public CSfxNodeBase {
public:
    static constexpr ULONG kBytes = kEffectSfxBytes;

    NTSTATUS Start() override {
        // A longer record written by the extended node is refused at this size, and this node then
        // pushes its defaults. The extended node comes later in the build table, so its Start
        // sends the stored values afterwards; keep that order.
        Load(u"SfxEffect", &m_Record, kBytes);
        Sfx()->EnableSfx(ULONG(m_Record.lEnable));
        Sfx()->SetSFXMode(ULONG(m_Record.lMode));
        Sfx()->SetSFXSpkRoom(ULONG(m_Record.lSpeakerRoom));
        Sfx()->SetSFXHpRoom(ULONG(m_Record.lHeadphoneRoom));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < kBytes || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        // Starting from the current record keeps the fields beyond the first four, which the
        // caller does not supply.
        SSfxRecord to = m_Record;
        memcpy(&to, Buffer, kBytes);
        const HRESULT hr = SendChanges(to, false, false, false);
        if (hr < 0) {
            // Some of the new fields may already be in the filter. Comparing m_Record with itself
            // finds no differences, so without Force nothing would be sent back.
            SendChanges(m_Record, false, false, true);
            return NTSTATUS(hr);
        }
        m_Record = to;
        StoreOverLonger();
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < kBytes)
            return STATUS_UNSUCCESSFUL;
        memcpy(Buffer, &m_Record, kBytes);
        return STATUS_SUCCESS;
    }

private:
    // A 24- or 36-byte record of the extended node keeps its tail: only the first 16 bytes
    // are this node's.
    void StoreOverLonger() {
        SSfxRecord stored = {};
        ULONG bytes = kBytes;
        if (!Load(u"SfxEffect", &stored, kBytes)) {
            // The sizes must be tried in ascending order, since a larger read would also accept a
            // shorter value and hide its real length.
            if (Load(u"SfxEffect", &stored, 24))
                bytes = 24;
            else if (Load(u"SfxEffect", &stored, sizeof stored))
                bytes = sizeof stored;
        }
        memcpy(&stored, &m_Record, kBytes);
        Store(u"SfxEffect", &stored, bytes);
    }
};

class CSfxExtendedNode final : public CSfxNodeBase {
public:
    // The two sizes a caller may use: six fields, or all nine with the switches and the level.
    static constexpr ULONG kShortBytes = 24;
    static constexpr ULONG kWholeBytes = 36;

    NTSTATUS Start() override {
        // Takes a record of either node: 16 or 24 stored bytes fill the leading fields and the
        // rest keep their defaults.
        Load(u"SfxEffect", &m_Record, kWholeBytes);
        Sfx()->EnableSfx(ULONG(m_Record.lEnable));
        Sfx()->SetSFXMode(ULONG(m_Record.lMode));
        Sfx()->SetSFXSpkRoom(ULONG(m_Record.lSpeakerRoom));
        Sfx()->SetSFXHpRoom(ULONG(m_Record.lHeadphoneRoom));
        Sfx()->SetSfxOptionA(ULONG(m_Record.lSwitchA));
        Sfx()->SetSfxOptionB(ULONG(m_Record.lSwitchB));
        Sfx()->SetSfxLevel(m_Record.fLevel);
        Sfx()->SetSfxOptionC(ULONG(m_Record.lOptionC));
        Sfx()->SetSfxOptionD(ULONG(m_Record.lOptionD));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < kShortBytes || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        // Sizes between the two count as short: 30 bytes are handled as 24, and the surplus is
        // ignored.
        const bool whole = Size >= kWholeBytes;
        const ULONG bytes = whole ? kWholeBytes : kShortBytes;
        // For a short SET the switches and the level keep their current values in the record.
        SSfxRecord to = m_Record;
        memcpy(&to, Buffer, bytes);
        const HRESULT hr = SendChanges(to, true, whole, false);
        if (hr < 0) {
            // The short form never sent the switches or the level, so they need no restoring then.
            Restore(whole);
            return NTSTATUS(hr);
        }
        m_Record = to;
        Store(u"SfxEffect", &m_Record, bytes);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        if (!Buffer || Size < kShortBytes)
            return STATUS_UNSUCCESSFUL;
        // A buffer of 24 to 35 bytes gets the short record; the extra room is left untouched.
        memcpy(Buffer, &m_Record, Size >= kWholeBytes ? kWholeBytes : kShortBytes);
        return STATUS_SUCCESS;
    }

private:
    // Sends the old fields without looking at the answers, so one refusal does not keep the others
    // from being restored. SendChanges with Force would stop there.
    void Restore(bool whole) {
        Sfx()->SetSFXMode(ULONG(m_Record.lMode));
        Sfx()->SetSFXSpkRoom(ULONG(m_Record.lSpeakerRoom));
        Sfx()->SetSFXHpRoom(ULONG(m_Record.lHeadphoneRoom));
        Sfx()->EnableSfx(ULONG(m_Record.lEnable));
        if (whole) {
            Sfx()->SetSfxOptionA(ULONG(m_Record.lSwitchA));
            Sfx()->SetSfxOptionB(ULONG(m_Record.lSwitchB));
            Sfx()->SetSfxLevel(m_Record.fLevel);
        }
        Sfx()->SetSfxOptionC(ULONG(m_Record.lOptionC));
        Sfx()->SetSfxOptionD(ULONG(m_Record.lOptionD));
    }
};

// The four enhancement engines (node 35769, property ids 3001-3004): each id one record of
// int32 fields, stored and written first, then pushed; the setters' answers are not used.
class CEnhancementNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IEnhancementEffects; }
    IEnhancementEffects* En() const { return static_cast<IEnhancementEffects*>(m_pEffect); }

    NTSTATUS Start() override {
        // Each engine has its own stored value; one that is missing leaves that engine's default
        // row in place without affecting the others.
        for (ULONG i = 0; i < 4; ++i)
            Load(Name(i), m_Records[i], Bytes(i));
        for (ULONG i = 0; i < 4; ++i)
            Push(i);
        return STATUS_SUCCESS;
    }
    // The buffer is the request record built by the property handler, not the caller's bytes,
    // while Size is the length of the value it points to.
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        ULONG which = 0;
        void* value = nullptr;
        if (!Decode(Buffer, Size, &which, &value))
            return STATUS_UNSUCCESSFUL;
        memcpy(m_Records[which], value, Bytes(which));
        Store(Name(which), m_Records[which], Bytes(which));
        Push(which);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        ULONG which = 0;
        void* value = nullptr;
        if (!Decode(Buffer, Size, &which, &value))
            return STATUS_UNSUCCESSFUL;
        // Writes through the pointer in the request, so the answer lands directly in the caller's
        // buffer.
        memcpy(value, m_Records[which], Bytes(which));
        return STATUS_SUCCESS;
    }

private:
    // Record order: voice clarity (3001), virtual bass (3002), adaptive volume (3003), audio
    // brilliant (3004).
    static PCWSTR Name(ULONG i) {
        static const PCWSTR kNames[4] = {u"VoiceClarityParam", u"VirtualBassParam",
                                         u"AdaptiveVolumeParam", u"AudioBrilliantParam"};
        return kNames[i];
    }
    // Must stay within the 16 bytes of a row in m_Records, as loads and copies use this length
    // without another check.
    static ULONG Bytes(ULONG i) {
        static const ULONG kBytes[4] = {
            sizeof(EffectVoiceClarityRecord), sizeof(EffectVirtualBassRecord),
            sizeof(EffectAdaptiveVolumeRecord), sizeof(EffectAudioBrilliantRecord)};
        return kBytes[i];
    }
    // Checks the request and turns its id into a row: 3002 gives 1. The row is worked out before
    // the size test because the required length depends on it, so *which and *value may be set
    // even when the result is false.
    bool Decode(void* Buffer, ULONG Size, ULONG* which, void** value) const {
        if (!Buffer || !m_pEffect)
            return false;
        EffectSettingRequest request;
        memcpy(&request, Buffer, sizeof request);
        if (request.PropertyId < kEffectIdVoiceClarity ||
            request.PropertyId > kEffectIdAudioBrilliant || !request.Value)
            return false;
        *which = ULONG(request.PropertyId - kEffectIdVoiceClarity);
        *value = request.Value;
        return Size >= Bytes(*which);
    }
    // Sends one row, the enable first, then its parameters. Index 3 takes the default branch, so i
    // must be below 4.
    void Push(ULONG i) {
        const LONG* r = m_Records[i];
        switch (i) {
            case 0:
                En()->EnableVoiceClarity(ULONG(r[0]));
                En()->SetVoiceClarityA(r[1]);
                En()->SetVoiceClarityB(r[2]);
                break;
            case 1:
                En()->EnableVirtualBass(ULONG(r[0]));
                En()->SetVirtualBassMode(r[1]);
                En()->SetVirtualBassA(r[2]);
                En()->SetVirtualBassB(r[3]);
                break;
            case 2:
                En()->EnableAdaptiveVolume(ULONG(r[0]));
                // The fields cross over here: the third goes to A and the second to B. With the
                // default row A receives 70 and B receives 0.
                En()->SetAdaptiveVolumeA(r[2]);
                En()->SetAdaptiveVolumeB(r[1]);
                break;
            default:
                En()->EnableAudioBrilliant(ULONG(r[0]));
                En()->SetAudioBrilliant(r[1]);
                break;
        }
    }

    // One row per engine in the order of Name and Bytes, padded with zeros to four fields. The
    // virtual bass row, for instance, means off, mode 1, A 5 and B 200.
    LONG m_Records[4][4] = {{0, 7, 0, 0}, {0, 1, 5, 200}, {0, 0, 70, 0}, {0, 7, 0, 0}};
};

// The factories here differ only in node class and pool tag. The node comes back with one
// reference, which BuildEffectSettingNodes passes on to the miniport's list or releases if adding
// fails.
NTSTATUS CreateEqualizerNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CEqualizerNode>(
        Miniport, effect_value_nodes_detail::kTagLivi, Out);
}
NTSTATUS CreateSmartVolumeNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CSmartVolumeNode>(
        Miniport, effect_value_nodes_detail::kTagLivi, Out);
}
NTSTATUS CreateSfxNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CSfxNode>(Miniport, effect_value_nodes_detail::kTagSurr,
                                                      Out);
}
// Has the same feature bits as CreateSfxNode in the rule table, so a stream that gets one SFX node
// is given both.
NTSTATUS CreateSfxExtendedNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CSfxExtendedNode>(
        Miniport, effect_value_nodes_detail::kTagSurr, Out);
}
NTSTATUS CreateDolbyHeadphoneNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CDolbyHeadphoneNode>(
        Miniport, effect_value_nodes_detail::kTagLivi, Out);
}
NTSTATUS CreateProLogicIIxNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CProLogicIIxNode>(
        Miniport, effect_value_nodes_detail::kTagLivi, Out);
}
NTSTATUS CreateNeoNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CNeoNode>(Miniport, effect_value_nodes_detail::kTagLivi,
                                                      Out);
}
NTSTATUS CreateGxNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CGxNode>(Miniport, effect_value_nodes_detail::kTagLivi,
                                                     Out);
}
// One instance serves all four enhancement ids and is listed under kNodeEnhancement, where the
// property handler looks it up.
NTSTATUS CreateEnhancementNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return effect_value_nodes_detail::Build<CEnhancementNode>(Miniport, HX_TAG("ASon"), Out);
}
