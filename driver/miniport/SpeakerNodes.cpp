// The speaker position node (id 6: eight virtual speakers, the head, the 0 dB distance and the
// 3D virtual speaker switch) and the speaker setup node (id 7: bass management, speaker sizes,
// compensation and delays). Both answer a GET through an arming SET of a 20-byte request.
#include <cstring>

#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace speaker_nodes_detail {

// A SET with this top bit in its first word changes no setting; it only records the request for
// the next GET. For example, 0x80000004 arms a read of item 4.
constexpr ULONG kArm = 0x80000000u;
// The item sits at offset 0, the sub-operation at 4 and up to three 4-byte values at 8, 12 and 16,
// which ends at byte 20.
constexpr ULONG kRequestBytes = 20;
constexpr ULONG kSpeakers = 8;

// Copies through memcpy because the source is raw bytes with no promise of alignment or type. The
// offset is not checked here, so the caller must already know that offset plus sizeof(T) lies
// inside the buffer.
template <class T>
T At(const void* p, ULONG offset) {
    T v;
    memcpy(&v, static_cast<const UCHAR*>(p) + offset, sizeof v);
    return v;
}

template <class T>
void Put(void* p, ULONG offset, T v) {
    memcpy(static_cast<UCHAR*>(p) + offset, &v, sizeof v);
}

// Eight of these are loaded and stored as one 128-byte registry value, so the size and field order
// are a storage format. Changing either would misread values that were already saved.
struct SSpeakerEntry {
    FLOAT x, y, z;
    UCHAR flag;
    // Spelled out instead of left as compiler padding, so these bytes have a defined value and go
    // through a load and store unchanged.
    UCHAR carried[3];
};
static_assert(sizeof(SSpeakerEntry) == 16);

struct SHead {
    FLOAT x, y, z;
    UCHAR carried[4];
};
static_assert(sizeof(SHead) == 16);

// Shared construction for both node classes: allocate, take the interface, give the node its
// registry place, then attach it to the filter. *Out is cleared first and filled only after Attach
// succeeds, so a failing caller is left with null.
template <class Node>
NTSTATUS BuildSpeakerNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    if (!Out || !Miniport)
        return STATUS_INVALID_PARAMETER;
    *Out = nullptr;
    Node* node = new (NonPagedPool, HX_TAG("Livi")) Node();
    if (!node)
        return STATUS_INSUFFICIENT_RESOURCES;
    IEffectSettingNode* iface = nullptr;
    // The reference taken by this query is the one the caller ends up owning; the failure path
    // below has to release it.
    node->NonDelegatingQueryInterface(IID_IEffectSettingNode, reinterpret_cast<PVOID*>(&iface));
    // Picks the registry slot. With a stream engine the miniport supplies the index; without one
    // it is 24 * 256 plus the stream index, so stream 2 uses 6146.
    node->SetRegistry(Miniport->GetAdapter() ? Miniport->GetAdapter()->GetDeviceObject() : nullptr,
                      Miniport->GetStreamEngine() ? Miniport->RegistryIndex()
                                                  : LONG(24 * 256 + Miniport->GetStreamIndex()));
    const NTSTATUS status = node->Attach(Miniport->GetEffectFilter());
    if (!NT_SUCCESS(status)) {
        iface->Release();
        return status;
    }
    *Out = iface;
    return STATUS_SUCCESS;
}

}  // namespace speaker_nodes_detail

class CSpeakerPositionNode final : public CEffectSettingNode {
public:
    using SSpeakerEntry = speaker_nodes_detail::SSpeakerEntry;

    // The default speakers all stand 0.5 up on a circle of radius about 0.718 around the origin.
    // Speaker 0, for example, has x and z of 0.5078 in magnitude, and 0.5078 times the square root
    // of 2 is 0.718. Only the first two have their flag set.
    CSpeakerPositionNode() {
        static const SSpeakerEntry kDefaults[speaker_nodes_detail::kSpeakers] = {
            {-0.5077524f, 0.5f, 0.5077524f, 1, {}},  {0.5077524f, 0.5f, 0.5077524f, 1, {}},
            {0.0f, 0.5f, 0.7180703f, 0, {}},         {0.18585028f, 0.5f, 0.6936027f, 0, {}},
            {-0.7180703f, 0.5f, -0.00001f, 0, {}},   {0.7180703f, 0.5f, 0.0f, 0, {}},
            {-0.5077524f, 0.5f, -0.5077524f, 0, {}}, {0.5077524f, 0.5f, -0.5077524f, 0, {}},
        };
        memcpy(m_Speakers, kDefaults, sizeof m_Speakers);
        // The value is given as a bit pattern so that the float is exact to the last bit; read as
        // an IEEE single it is about 0.428571.
        const ULONG distance = 0x3EDB6DB6u;
        memcpy(&m_fDistance, &distance, sizeof m_fDistance);
    }
    const GUID& EffectInterfaceId() const override { return IID_ISpeakerPlacement; }
    ISpeakerPlacement* Sp() const { return static_cast<ISpeakerPlacement*>(m_pEffect); }

    // Loads the saved settings and pushes the resulting state into the effect. Sp() is used
    // without a null check, so m_pEffect must be set before this runs.
    NTSTATUS Start() override {
        Load(u"VSpeakerPos", m_Speakers, sizeof m_Speakers);
        Load(u"HeadPos", &m_Head, sizeof m_Head);
        // The switch is stored as four bytes but kept as one, so it is read into a ULONG and only
        // the low byte is taken.
        ULONG enable = 0;
        Load(u"EnableAurel3D", &enable, sizeof enable);
        m_bEnable = UCHAR(enable & 0xFF);
        Load(u"AurelDist0dB", &m_fDistance, sizeof m_fDistance);
        Sp()->SetReferenceDistance(m_fDistance);
        // PushPosition subtracts the head position, so both the speakers and the head have to be
        // loaded before this loop.
        for (ULONG i : {0u, 1u, 4u, 5u, 2u, 3u, 6u, 7u}) {
            PushPosition(i);
            Sp()->SetSpeakerFlag(i, i < 2 ? 1 : 0);
        }
        Sp()->SetPlacementMode(m_bEnable);
        return STATUS_SUCCESS;
    }

    // Applies one setting. The mode, distance and flag go to the effect first and are kept only if
    // it accepts them; positions are recorded first, because PushPosition reads them from the
    // members.
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        namespace d = speaker_nodes_detail;
        if (!Buffer || Size < d::kRequestBytes || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        const ULONG item = d::At<ULONG>(Buffer, 0);
        const ULONG sub = d::At<ULONG>(Buffer, 4);
        // Tested before any item is decoded, because an armed item number has its top bit set and
        // would match none of the cases below. A second arming SET replaces the first.
        if (item & d::kArm) {
            memcpy(m_Request, Buffer, sizeof m_Request);
            m_bArmed = 1;
            return STATUS_SUCCESS;
        }
        if (item == 8 && sub == 3) {
            const UCHAR enable = d::At<UCHAR>(Buffer, 8);
            const HRESULT hr = Sp()->SetPlacementMode(enable);
            if (hr < 0)
                return NTSTATUS(hr);
            m_bEnable = enable;
            // Widened to four bytes to match the size Start reads back.
            const ULONG stored = enable;
            Store(u"EnableAurel3D", &stored, sizeof stored);
            return NTSTATUS(hr);
        }
        if (item == 8 && sub == 4) {
            const FLOAT distance = d::At<FLOAT>(Buffer, 8);
            const HRESULT hr = Sp()->SetReferenceDistance(distance);
            if (hr < 0)
                return NTSTATUS(hr);
            m_fDistance = distance;
            Store(u"AurelDist0dB", &m_fDistance, sizeof m_fDistance);
            return NTSTATUS(hr);
        }
        // Only one speaker is pushed to the effect, but the registry value is rewritten whole,
        // since all eight share it.
        if (item < d::kSpeakers && sub == 0) {
            m_Speakers[item].x = d::At<FLOAT>(Buffer, 8);
            m_Speakers[item].y = d::At<FLOAT>(Buffer, 12);
            m_Speakers[item].z = d::At<FLOAT>(Buffer, 16);
            PushPosition(item);
            return Store(u"VSpeakerPos", m_Speakers, sizeof m_Speakers);
        }
        // The accepted flag is kept in memory for a later GET; this branch itself writes nothing
        // to the registry.
        if (item < d::kSpeakers && sub == 1) {
            const UCHAR flag = d::At<UCHAR>(Buffer, 8);
            const HRESULT hr = Sp()->SetSpeakerFlag(item, flag);
            if (hr >= 0)
                m_Speakers[item].flag = flag;
            return NTSTATUS(hr);
        }
        if (item == 9 && sub == 0) {
            m_Head.x = d::At<FLOAT>(Buffer, 8);
            m_Head.y = d::At<FLOAT>(Buffer, 12);
            m_Head.z = d::At<FLOAT>(Buffer, 16);
            // The effect receives positions relative to the head, so moving the head changes all
            // eight of them even though m_Speakers stays the same.
            for (ULONG i = 0; i < d::kSpeakers; ++i)
                PushPosition(i);
            return Store(u"HeadPos", &m_Head, sizeof m_Head);
        }
        return STATUS_UNSUCCESSFUL;
    }

    // Answers the request saved by the arming SET; what the caller's buffer holds on entry is
    // ignored. The reply is built in a local copy, so a request that matches no case leaves the
    // buffer untouched.
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        namespace d = speaker_nodes_detail;
        if (!Buffer || Size < d::kRequestBytes || !m_bArmed)
            return STATUS_UNSUCCESSFUL;
        // Disarmed before the request is decoded, so each arming SET serves one GET, even one that
        // then fails.
        m_bArmed = 0;
        UCHAR out[d::kRequestBytes];
        memcpy(out, m_Request, sizeof out);
        // The arm bit is stripped from the item and from the reply: a request armed as 0x80000009
        // comes back with item 9.
        const ULONG item = d::At<ULONG>(out, 0) & ~d::kArm;
        const ULONG sub = d::At<ULONG>(out, 4);
        d::Put<ULONG>(out, 0, item);
        NTSTATUS status = STATUS_SUCCESS;
        if (item == 8 && sub == 3) {
            out[8] = m_bEnable;
        } else if (item == 8 && sub == 4) {
            d::Put<FLOAT>(out, 8, m_fDistance);
        } else if (item == 8 && sub == 5) {
            d::Put<LONG>(out, 8, LONG(d::kSpeakers));
        } else if (item < d::kSpeakers && sub == 0) {
            d::Put<FLOAT>(out, 8, m_Speakers[item].x);
            d::Put<FLOAT>(out, 12, m_Speakers[item].y);
            d::Put<FLOAT>(out, 16, m_Speakers[item].z);
        } else if (item < d::kSpeakers && sub == 1) {
            out[8] = m_Speakers[item].flag;
        } else if (item < d::kSpeakers && sub == 2) {
            LONG level = 0;
            // The gain is the one answer asked of the effect itself rather than taken from a
            // member. If the call fails, the reply is still copied out and the failure status
            // returned with it.
            status = m_pEffect ? NTSTATUS(Sp()->GetSpeakerGain(item, &level)) : STATUS_UNSUCCESSFUL;
            d::Put<LONG>(out, 8, level);
        } else if (item == 9 && sub == 0) {
            d::Put<FLOAT>(out, 8, m_Head.x);
            d::Put<FLOAT>(out, 12, m_Head.y);
            d::Put<FLOAT>(out, 16, m_Head.z);
        } else {
            return STATUS_UNSUCCESSFUL;
        }
        memcpy(Buffer, out, sizeof out);
        return status;
    }

private:
    // Converts a room position to one relative to the head. With the head at x = 0.1, speaker 1 at
    // 0.5077524 is sent as 0.4077524.
    void PushPosition(ULONG i) {
        Sp()->SetSpeakerPosition(i, m_Speakers[i].x - m_Head.x, m_Speakers[i].y - m_Head.y,
                                 m_Speakers[i].z - m_Head.z);
    }

    SSpeakerEntry m_Speakers[speaker_nodes_detail::kSpeakers] = {};
    speaker_nodes_detail::SHead m_Head = {};
    FLOAT m_fDistance = 0;
    UCHAR m_bEnable = 0;
    UCHAR m_Request[speaker_nodes_detail::kRequestBytes] = {};
    UCHAR m_bArmed = 0;
};

class CSpeakerSetupNode final : public CEffectSettingNode {
public:
    const GUID& EffectInterfaceId() const override { return IID_IVirtualSpeaker; }
    IVirtualSpeaker* Vs() const { return static_cast<IVirtualSpeaker*>(m_pEffect); }

    // The speaker index of the size operation by item (item 3 has none).
    static LONG SizeIndex(ULONG item) {
        // Items and effect indices differ in the middle: item 2 is index 4, while items 4 and 5
        // are indices 2 and 3. The -1 for item 3 makes callers reject it just like items of 8 and
        // above.
        static const LONG kMap[8] = {0, 1, 4, -1, 2, 3, 6, 7};
        return item < 8 ? kMap[item] : -1;
    }

    // Each setting is loaded and then pushed whatever Load returned, so the effect always receives
    // the member's current value. Vs() is not checked, so m_pEffect must be set first.
    NTSTATUS Start() override {
        Load(u"BassManagement", &m_lBass, sizeof m_lBass);
        Vs()->SetVSpeakerMode(ULONG(m_lBass), 2);
        Load(u"BassCornerFrequency", &m_lCorner, sizeof m_lCorner);
        Vs()->SetVSpeakerLevel(m_lCorner);
        Load(u"BassGain", &m_fGain, sizeof m_fGain);
        Vs()->SetVSpeakerGain(m_fGain);
        Load(u"SpeakerSize", &m_ulSizes, sizeof m_ulSizes);
        // The bit position is the item number, not the effect index: bit 4 of m_ulSizes is sent to
        // index 2. Item 3 is left out because it has no index.
        for (ULONG item : {0u, 1u, 2u, 4u, 5u, 6u, 7u})
            Vs()->SetVSpeakerHead(ULONG(SizeIndex(item)), (m_ulSizes >> item) & 1);
        Load(u"SpeakerCompensation", &m_lCompensation, sizeof m_lCompensation);
        Vs()->SetVSpeakerDistance(m_lCompensation);
        Load(u"CenterDelay", &m_lDelays[0], sizeof m_lDelays[0]);
        Load(u"LsRsDelay", &m_lDelays[1], sizeof m_lDelays[1]);
        Load(u"LbRbDelay", &m_lDelays[2], sizeof m_lDelays[2]);
        Vs()->SetVSpeakerDelays(m_lDelays[0], m_lDelays[1], m_lDelays[2]);
        return STATUS_SUCCESS;
    }

    // Sub-operation 1 covers delays and, for item 8, compensation; sub-operation 0 covers speaker
    // sizes and, for item 8, the three bass values.
    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        namespace d = speaker_nodes_detail;
        if (!Buffer || Size < d::kRequestBytes || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        const ULONG item = d::At<ULONG>(Buffer, 0);
        const ULONG sub = d::At<ULONG>(Buffer, 4);
        const LONG value = d::At<LONG>(Buffer, 8);
        if (item & d::kArm) {
            memcpy(m_Request, Buffer, sizeof m_Request);
            m_bArmed = 1;
            return STATUS_SUCCESS;
        }
        if (sub == 1) {
            if (item == 8) {
                const HRESULT hr = Vs()->SetVSpeakerDistance(value);
                if (hr >= 0) {
                    m_lCompensation = value;
                    Store(u"SpeakerCompensation", &m_lCompensation, sizeof m_lCompensation);
                }
                return NTSTATUS(hr);
            }
            // Delays are held per group, not per speaker: item 2 alone, items 4 and 5 together,
            // items 6 and 7 together. Setting item 4 therefore also changes what item 5 reports.
            const int group = item == 2                  ? 0
                              : (item == 4 || item == 5) ? 1
                              : (item == 6 || item == 7) ? 2
                                                         : -1;
            if (group < 0)
                return STATUS_INVALID_PARAMETER;
            // The effect takes all three delays in one call, so the other two are sent again
            // unchanged. From the defaults, setting item 5 to 20 sends 5, 20, 15.
            LONG delays[3] = {m_lDelays[0], m_lDelays[1], m_lDelays[2]};
            delays[group] = value;
            const HRESULT hr = Vs()->SetVSpeakerDelays(delays[0], delays[1], delays[2]);
            // A refused delay is not kept: the node, the filter and the registry agree.
            if (hr < 0)
                return NTSTATUS(hr);
            memcpy(m_lDelays, delays, sizeof m_lDelays);
            Store(u"CenterDelay", &m_lDelays[0], sizeof m_lDelays[0]);
            Store(u"LsRsDelay", &m_lDelays[1], sizeof m_lDelays[1]);
            Store(u"LbRbDelay", &m_lDelays[2], sizeof m_lDelays[2]);
            return NTSTATUS(hr);
        }
        if (sub != 0)
            return STATUS_INVALID_PARAMETER;
        if (item == 8) {
            // Three independent steps; the first refusal is the answer.
            NTSTATUS first = STATUS_SUCCESS;
            HRESULT hr = Vs()->SetVSpeakerMode(ULONG(value), 2);
            if (hr >= 0) {
                m_lBass = value;
                Store(u"BassManagement", &m_lBass, sizeof m_lBass);
            } else if (NT_SUCCESS(first)) {
                first = NTSTATUS(hr);
            }
            // Runs even if the mode was refused, so a failing status can still mean that some of
            // the three values were applied and stored.
            const LONG corner = d::At<LONG>(Buffer, 12);
            hr = Vs()->SetVSpeakerLevel(corner);
            if (hr >= 0) {
                m_lCorner = corner;
                Store(u"BassCornerFrequency", &m_lCorner, sizeof m_lCorner);
            } else if (NT_SUCCESS(first)) {
                first = NTSTATUS(hr);
            }
            const FLOAT gain = d::At<FLOAT>(Buffer, 16);
            hr = Vs()->SetVSpeakerGain(gain);
            if (hr >= 0) {
                m_fGain = gain;
                Store(u"BassGain", &m_fGain, sizeof m_fGain);
            } else if (NT_SUCCESS(first)) {
                first = NTSTATUS(hr);
            }
            return first;
        }
        // Also bounds the shifts below: a valid index implies that item is less than 8.
        const LONG index = SizeIndex(item);
        if (index < 0)
            return STATUS_INVALID_PARAMETER;
        const HRESULT hr = Vs()->SetVSpeakerHead(ULONG(index), value);
        if (hr < 0)
            return NTSTATUS(hr);
        // The mask keeps only whether the value was nonzero. Setting item 4 to 1 turns on 0x10,
        // which Start later reads back as bit 4.
        if (value)
            m_ulSizes |= 1u << item;
        else
            m_ulSizes &= ~(1u << item);
        Store(u"SpeakerSize", &m_ulSizes, sizeof m_ulSizes);
        return STATUS_SUCCESS;
    }

    // Same arm-then-read sequence as the position node, but every answer comes from the members,
    // so the effect is not called and need not be attached.
    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        namespace d = speaker_nodes_detail;
        if (!Buffer || Size < d::kRequestBytes || !m_bArmed)
            return STATUS_UNSUCCESSFUL;
        m_bArmed = 0;
        UCHAR out[d::kRequestBytes];
        memcpy(out, m_Request, sizeof out);
        const ULONG item = d::At<ULONG>(out, 0) & ~d::kArm;
        const ULONG sub = d::At<ULONG>(out, 4);
        d::Put<ULONG>(out, 0, item);
        if (sub == 0) {
            if (item == 8) {
                d::Put<LONG>(out, 8, m_lBass);
                d::Put<LONG>(out, 12, m_lCorner);
                d::Put<FLOAT>(out, 16, m_fGain);
            } else if (SizeIndex(item) >= 0) {
                d::Put<LONG>(out, 8, LONG((m_ulSizes >> item) & 1));
            } else {
                return STATUS_INVALID_PARAMETER;
            }
        } else if (sub == 1) {
            // The same grouping as in SetValue; the two have to be changed together or a GET would
            // report another group's delay.
            if (item == 2)
                d::Put<LONG>(out, 8, m_lDelays[0]);
            else if (item == 4 || item == 5)
                d::Put<LONG>(out, 8, m_lDelays[1]);
            else if (item == 6 || item == 7)
                d::Put<LONG>(out, 8, m_lDelays[2]);
            else if (item == 8)
                d::Put<LONG>(out, 8, m_lCompensation);
            else
                return STATUS_INVALID_PARAMETER;
        } else {
            return STATUS_UNSUCCESSFUL;
        }
        memcpy(Buffer, out, sizeof out);
        return STATUS_SUCCESS;
    }

private:
    LONG m_lBass = 0;
    LONG m_lCorner = 100;
    FLOAT m_fGain = 0.0f;
    // One bit per item number; a clear bit is sent to the effect as 0.
    ULONG m_ulSizes = 0;
    LONG m_lCompensation = 0;
    // In order: item 2, items 4 and 5, items 6 and 7.
    LONG m_lDelays[3] = {5, 15, 15};
    UCHAR m_Request[speaker_nodes_detail::kRequestBytes] = {};
    UCHAR m_bArmed = 0;
};

NTSTATUS CreateSpeakerPositionNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return speaker_nodes_detail::BuildSpeakerNode<CSpeakerPositionNode>(Miniport, Out);
}

NTSTATUS CreateSpeakerSetupNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out) {
    return speaker_nodes_detail::BuildSpeakerNode<CSpeakerSetupNode>(Miniport, Out);
}
