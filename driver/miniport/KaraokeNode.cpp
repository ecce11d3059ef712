// The karaoke node (id 16, render side): karaoke, key shift and vocal fading of the played
// sound, items gated by the device's key-shift (word 0 bit 13) and vocal-fading (bit 14)
// capabilities.
#include <cstring>

#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace karaoke_node_detail {

// Set in the item number of a SetValue call, this bit turns the call into a request that the next
// GetValue answers.
constexpr ULONG kArm = 0x80000000u;
constexpr ULONG kKeyShiftBit = 1u << 13;
constexpr ULONG kVocalFadingBit = 1u << 14;
constexpr ULONG kItems = 5;

// Value names by item, spelled as the configuration library stores them.
const PCWSTR kNames[kItems] = {u"EnableKaraoke", u"EnablePithcShifit", u"PithcShifitLevel",
                               u"EnableVocalFading", u"VocalFadingLevel"};

// Items 0, 1 and 3 are switches, carried as one byte at offset 4 of the buffer. Items 2 and 4 are
// levels, carried there as a signed 32-bit number.
bool IsSwitch(ULONG item) {
    return item == 0 || item == 1 || item == 3;
}

}  // namespace karaoke_node_detail

// Keeps the five settings in m_Values, indexed by item number, and passes each change on to the
// effect and the registry. Start fills the array from stored values; SetValue changes one item;
// GetValue reads one back, either directly or through a request armed by SetValue.
class CKaraokeNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IKaraoke; }
    IKaraoke* Ka() const { return static_cast<IKaraoke*>(m_pEffect); }
    void SetCapabilities(ULONG Word0) { m_ulWord0 = Word0; }
    NTSTATUS Reset() override { return STATUS_SUCCESS; }

    NTSTATUS Start() override {
        namespace d = karaoke_node_detail;
        // These defaults stay in place for values that Load does not replace: everything off, key
        // shift level 0 and fading level 50.
        LONG stored[d::kItems] = {0, 0, 0, 0, 50};
        for (ULONG i = 0; i < d::kItems; ++i)
            Load(d::kNames[i], &stored[i], sizeof stored[i]);
        // Switches are cut to their low byte, the same width SetValue accepts, so a stored 0x101
        // becomes 1.
        for (ULONG i = 0; i < d::kItems; ++i)
            if (d::IsSwitch(i))
                stored[i] &= 0xFF;
        // A stored setting for a feature the device lacks is put back to its default here, in
        // memory only; the registry value is not rewritten.
        if (!(m_ulWord0 & d::kKeyShiftBit)) {
            stored[1] = 0;
            stored[2] = 0;
        }
        if (!(m_ulWord0 & d::kVocalFadingBit)) {
            stored[3] = 0;
            stored[4] = 50;
        }
        memcpy(m_Values, stored, sizeof m_Values);
        Ka()->EnableKaraoke(ULONG(m_Values[0]));
        // Each level is set before its switch, so an effect that is turned on already has the
        // stored level.
        Ka()->SetKeyShiftLevel(m_Values[2]);
        Ka()->EnableKeyShift(ULONG(m_Values[1]));
        Ka()->SetVocalFadingLevel(m_Values[4]);
        Ka()->EnableVocalFading(ULONG(m_Values[3]));
        return STATUS_SUCCESS;
    }

    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        namespace d = karaoke_node_detail;
        if (!Buffer || Size < 8 || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        ULONG item = 0;
        memcpy(&item, Buffer, 4);
        // An armed request is kept whole and nothing is applied. Item 0x80000002, for example,
        // makes the next GetValue return item 2. The item number is not checked until then.
        if (item & d::kArm) {
            memcpy(m_Request, Buffer, sizeof m_Request);
            m_bArmed = 1;
            return STATUS_SUCCESS;
        }
        // This also bounds the item to 0 through 4, which the indexing of m_Values and kNames
        // below depends on.
        if (!Allowed(item))
            return STATUS_INVALID_PARAMETER;
        LONG value = 0;
        if (d::IsSwitch(item))
            value = static_cast<const UCHAR*>(Buffer)[4];
        else
            memcpy(&value, static_cast<const UCHAR*>(Buffer) + 4, 4);
        m_Values[item] = value;
        switch (item) {
            case 0:
                Ka()->EnableKaraoke(ULONG(value));
                break;
            case 1:
                Ka()->EnableKeyShift(ULONG(value));
                break;
            case 2:
                Ka()->SetKeyShiftLevel(value);
                break;
            case 3:
                Ka()->EnableVocalFading(ULONG(value));
                break;
            default:
                Ka()->SetVocalFadingLevel(value);
                break;
        }
        // All four bytes are stored, for switches too, matching the size Start loads.
        Store(d::kNames[item], &m_Values[item], sizeof m_Values[item]);
        return STATUS_SUCCESS;
    }

    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        namespace d = karaoke_node_detail;
        if (!Buffer || Size < 8)
            return STATUS_UNSUCCESSFUL;
        // The armed request replaces the first 8 bytes of the caller's buffer, with the arm bit
        // removed from the item. It serves one read only and is used up even if the item then
        // proves out of range.
        if (m_bArmed) {
            ULONG item = 0;
            memcpy(&item, m_Request, 4);
            item &= ~d::kArm;
            memcpy(Buffer, m_Request, sizeof m_Request);
            memcpy(Buffer, &item, 4);
            m_bArmed = 0;
        }
        ULONG item = 0;
        memcpy(&item, Buffer, 4);
        if (item >= d::kItems)
            return STATUS_INVALID_PARAMETER;
        // For a switch only byte 4 is written; bytes 5 to 7 keep what the buffer held.
        if (d::IsSwitch(item))
            static_cast<UCHAR*>(Buffer)[4] = UCHAR(m_Values[item]);
        else
            memcpy(static_cast<UCHAR*>(Buffer) + 4, &m_Values[item], 4);
        return STATUS_SUCCESS;
    }

private:
    // Item 0 needs no capability, items 1 and 2 need key shift, and items 3 and 4 need vocal
    // fading. Any other number is refused.
    bool Allowed(ULONG item) const {
        namespace d = karaoke_node_detail;
        if (item == 0)
            return true;
        if (item == 1 || item == 2)
            return (m_ulWord0 & d::kKeyShiftBit) != 0;
        if (item == 3 || item == 4)
            return (m_ulWord0 & d::kVocalFadingBit) != 0;
        return false;
    }

    // Zero until SetCapabilities is called, which leaves only item 0 allowed.
    ULONG m_ulWord0 = 0;
    LONG m_Values[karaoke_node_detail::kItems] = {0, 0, 0, 0, 50};
    UCHAR m_Request[8] = {};
    UCHAR m_bArmed = 0;
};

NTSTATUS CreateKaraokeNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    if (!Out || !Miniport || !Miniport->GetAdapter())
        return STATUS_INVALID_PARAMETER;
    *Out = nullptr;
    // The record starts zeroed and the call's result is not looked at, so if nothing is written,
    // word 0 reads as no capabilities.
    UCHAR record[32] = {};
    Miniport->GetAdapter()->GetStreamInformation(Miniport->GetStreamIndex(), record);
    ULONG word0 = 0;
    memcpy(&word0, record, sizeof word0);
    CKaraokeNode* node = new (NonPagedPool, HX_TAG("SING")) CKaraokeNode();
    if (!node)
        return STATUS_INSUFFICIENT_RESOURCES;
    IEffectSettingNode* iface = nullptr;
    node->NonDelegatingQueryInterface(IID_IEffectSettingNode, reinterpret_cast<PVOID*>(&iface));
    // Start reads the capability word and loads stored values, so both the word and the registry
    // location are set before the node is attached.
    node->SetCapabilities(word0);
    // Without a stream engine the index is computed from the stream number: stream 2 gives 24 *
    // 256 + 2 = 6146.
    node->SetRegistry(Miniport->GetAdapter()->GetDeviceObject(),
                      Miniport->GetStreamEngine() ? Miniport->RegistryIndex()
                                                  : LONG(24 * 256 + Miniport->GetStreamIndex()));
    const NTSTATUS status = node->Attach(Miniport->GetEffectFilter());
    if (!NT_SUCCESS(status)) {
        // Drops the reference from the interface query above, the one that would otherwise have
        // gone to the caller.
        iface->Release();
        return status;
    }
    *Out = iface;
    return STATUS_SUCCESS;
}
