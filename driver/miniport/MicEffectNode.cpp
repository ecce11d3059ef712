// The microphone effect node (id 9, capture side): the microphone echo and the magic-voice
// effect of the captured sound, items gated by the device's mic-echo and magic-voice
// capabilities. It drives a 16-bit effect stream that the effects filter makes for it and runs
// that stream on the capture frames.
#include <cstring>

#include "driver/fx/graph/EffectStream16Lite.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/VoiceProcessingNode.h"

const I3dl2ListenerRecord MicEchoReverbRecord = {-1000,  -300, 0.0f,   2.0f,  0.59f,  -1219,
                                                 0.007f, 441,  0.011f, 20.0f, 100.0f, 5000.0f};

namespace mic_effect_node_detail {

constexpr ULONG kArm = 0x80000000u;
constexpr ULONG kMicEchoBit = 1u << 15;
constexpr ULONG kMagicVoiceBit = 1u << 17;
constexpr LONG kPresets = 6;
constexpr LONG kDefaultPreset = 1;

enum : ULONG {
    kItemSwitch = 0,
    kItemMode = 1,
    kItemEchoSwitch = 2,
    kItemEchoGain = 3,
    kItemPreset = 4,
    kItemMagicSwitch = 5,
};

// Success codes other than zero, such as S_FALSE, become STATUS_SUCCESS; a failing HRESULT is
// passed on with its bits unchanged.
NTSTATUS FromHr(HRESULT hr) {
    return hr < 0 ? NTSTATUS(hr) : STATUS_SUCCESS;
}

}  // namespace mic_effect_node_detail

// Each setting lives in a field, in the registry and in the effect stream, and Start brings the
// three together. Mode 1 selects the magic voice and any other mode the echo. SetValue changes a
// setting and stores it, GetValue answers from the fields, and ProcessCapture runs the stream.
class CMicEffectNode final : public CEffectSettingNode {
public:
    static constexpr ULONG kTag = HX_TAG("SING");

    const GUID& EffectInterfaceId() const override { return IID_IEffectStream16Lite; }
    IEffectStream16Lite* Fx() const { return static_cast<IEffectStream16Lite*>(m_pEffect); }
    NTSTATUS Reset() override { return STATUS_SUCCESS; }

    // The mic-echo capability: bit 15, or any bit from 23 up; magic voice: bit 17.
    void SetCapabilities(ULONG Word0) {
        namespace d = mic_effect_node_detail;
        // A word of 0x00800000 gives the echo through the shift, 0x00020000 the magic voice alone
        // and 0x00028000 both.
        m_bHasEcho = (Word0 & d::kMicEchoBit) != 0 || (Word0 >> 23) != 0;
        m_bHasMagic = (Word0 & d::kMagicVoiceBit) != 0;
    }

    // The effect stream comes from the filter itself rather than from an interface query.
    NTSTATUS AttachStream(IEffectFilter* Filter) {
        if (!Filter)
            return STATUS_UNSUCCESSFUL;
        IUnknown* stream = nullptr;
        const HRESULT hr = Filter->CreateEffectStream16Lite(&stream);
        if (hr < 0 || !stream)
            return hr < 0 ? NTSTATUS(hr) : STATUS_UNSUCCESSFUL;
        // Stored before Start because Start reaches the stream through Fx(), which only casts this
        // pointer and does not test it.
        m_pEffect = stream;
        const NTSTATUS status = Start();
        if (!NT_SUCCESS(status))
            return status;
        // The stream does not hold the filter: the node does, for as long as it keeps the stream.
        Filter->AddRef();
        m_pEffectFilter = Filter;
        return STATUS_SUCCESS;
    }

    NTSTATUS Start() override {
        namespace d = mic_effect_node_detail;
        m_lMode = m_bHasEcho ? 0 : 1;
        Load(u"MicEffectMode", &m_lMode, sizeof m_lMode);
        Fx()->SetMode(m_lMode);
        LONG preset = d::kDefaultPreset;
        Load(u"MagicVoiceMode", &preset, sizeof preset);
        // A stored preset outside the table would replay at every start.
        m_lPreset = preset >= 0 && preset < d::kPresets ? preset : d::kDefaultPreset;
        Fx()->SetPreset(m_lPreset);
        Load(u"MicEchoGain", &m_lEchoGain, sizeof m_lEchoGain);
        Fx()->SetGain(m_lEchoGain);
        Fx()->SetReverbParams(&MicEchoReverbRecord);
        UCHAR b = 0;
        // A switch comes up on only if its value is stored, non-zero and backed by the device; a
        // registry that still says 1 for a missing capability yields 0. The master switch has no
        // capability test.
        m_bMagic = Load(u"EnableMagicVoice", &b, 1) && b && m_bHasMagic ? 1 : 0;
        b = 0;
        m_bEcho = Load(u"EnableMicEcho", &b, 1) && b && m_bHasEcho ? 1 : 0;
        b = 0;
        m_bSwitch = Load(u"EnableMicEffect", &b, 1) && b ? 1 : 0;
        // Worked out last, since it needs the mode and all three switches; the stream is enabled
        // only after its mode, preset, gain and reverb are set.
        m_bEffective = EffectiveFromSwitches();
        Fx()->Enable(m_bEffective);
        return STATUS_SUCCESS;
    }

    NTSTATUS SetValue(void* Buffer, ULONG Size) override {
        namespace d = mic_effect_node_detail;
        if (!Buffer || Size < 8 || !m_pEffect)
            return STATUS_UNSUCCESSFUL;
        const auto* bytes = static_cast<const UCHAR*>(Buffer);
        ULONG item = 0;
        memcpy(&item, bytes, 4);
        // With the top bit set nothing is applied: the eight bytes are kept for the next GetValue,
        // so 0x80000003 asks that call for item 3, the echo gain. A second such request replaces
        // the first.
        if (item & d::kArm) {
            memcpy(m_Request, bytes, sizeof m_Request);
            m_bArmed = 1;
            return STATUS_SUCCESS;
        }
        LONG value = 0;
        memcpy(&value, bytes + 4, 4);
        // Both forms are read from offset 4. A switch looks at the first byte alone, so a
        // little-endian 0x100 there counts as off.
        const UCHAR on = bytes[4] ? 1 : 0;
        switch (item) {
            case d::kItemSwitch: {
                // Turning the master switch on needs at least one effect switched on; with both
                // off, a request of 1 is kept and stored as 0.
                const UCHAR effective = (m_bMagic || m_bEcho) && on ? 1 : 0;
                m_bSwitch = m_bEffective = effective;
                const NTSTATUS status = d::FromHr(Fx()->Enable(effective));
                Store(u"EnableMicEffect", &m_bSwitch, 1);
                return status;
            }
            case d::kItemMode: {
                // A mode the device cannot take leaves the old one in force.
                if (value == 1) {
                    if (!m_bHasMagic)
                        return STATUS_UNSUCCESSFUL;
                    m_lMode = 1;
                    Fx()->SetMode(1);
                    // The preset is sent again because a change made in the other mode was only
                    // stored; the gain below is sent for the same reason.
                    Fx()->SetPreset(m_lPreset);
                } else {
                    if (!m_bHasEcho)
                        return STATUS_UNSUCCESSFUL;
                    m_lMode = value;
                    Fx()->SetMode(0);
                    Fx()->SetGain(m_lEchoGain);
                }
                Store(u"MicEffectMode", &m_lMode, sizeof m_lMode);
                return STATUS_SUCCESS;
            }
            case d::kItemEchoSwitch:
            case d::kItemMagicSwitch: {
                const bool echo = item == d::kItemEchoSwitch;
                if (echo ? !m_bHasEcho : !m_bHasMagic)
                    return STATUS_UNSUCCESSFUL;
                UCHAR& field = echo ? m_bEcho : m_bMagic;
                field = on;
                Store(echo ? u"EnableMicEcho" : u"EnableMagicVoice", &field, 1);
                // The new switch counts only if it belongs to the current mode; the echo switch in
                // mode 1 is stored but does not change the result.
                m_bEffective = EffectiveFromSwitches();
                return d::FromHr(Fx()->Enable(m_bEffective));
            }
            case d::kItemEchoGain:
                if (!m_bHasEcho)
                    return STATUS_UNSUCCESSFUL;
                m_lEchoGain = value;
                Store(u"MicEchoGain", &m_lEchoGain, sizeof m_lEchoGain);
                if (m_lMode != 1)
                    Fx()->SetGain(m_lEchoGain);
                return STATUS_SUCCESS;
            case d::kItemPreset:
                if (!m_bHasMagic)
                    return STATUS_UNSUCCESSFUL;
                // Valid presets are 0 to 5. The check comes before the field and the registry are
                // touched, so a bad value leaves the old preset in force.
                if (value < 0 || value >= d::kPresets)
                    return STATUS_INVALID_PARAMETER;
                m_lPreset = value;
                Store(u"MagicVoiceMode", &m_lPreset, sizeof m_lPreset);
                if (m_lMode == 1)
                    Fx()->SetPreset(m_lPreset);
                return STATUS_SUCCESS;
            default:
                return STATUS_INVALID_PARAMETER;
        }
    }

    NTSTATUS GetValue(void* Buffer, ULONG Size) override {
        namespace d = mic_effect_node_detail;
        if (!Buffer || Size < 8)
            return STATUS_UNSUCCESSFUL;
        auto* bytes = static_cast<UCHAR*>(Buffer);
        // The kept request replaces what the caller put in the buffer, with the top bit cleared so
        // that the switch below finds the item. It serves one call, even if that item is then
        // refused.
        if (m_bArmed) {
            memcpy(bytes, m_Request, sizeof m_Request);
            ULONG item = 0;
            memcpy(&item, bytes, 4);
            item &= ~d::kArm;
            memcpy(bytes, &item, 4);
            m_bArmed = 0;
        }
        ULONG item = 0;
        memcpy(&item, bytes, 4);
        LONG value = 0;
        bool isByte = false;
        switch (item) {
            case d::kItemSwitch:
                value = m_bSwitch;
                isByte = true;
                break;
            case d::kItemMode:
            case d::kItemEchoSwitch:
            case d::kItemEchoGain:
                if (!m_bHasEcho)
                    return STATUS_UNSUCCESSFUL;
                isByte = item == d::kItemEchoSwitch;
                value = item == d::kItemMode ? m_lMode : isByte ? m_bEcho : m_lEchoGain;
                break;
            case d::kItemPreset:
            case d::kItemMagicSwitch:
                if (!m_bHasMagic)
                    return STATUS_UNSUCCESSFUL;
                isByte = item == d::kItemMagicSwitch;
                value = isByte ? m_bMagic : m_lPreset;
                break;
            default:
                return STATUS_INVALID_PARAMETER;
        }
        // A switch fills only the byte at offset 4, and bytes 5 to 7 stay as they were; the other
        // items fill all four.
        if (isByte)
            bytes[4] = UCHAR(value);
        else
            memcpy(bytes + 4, &value, 4);
        return STATUS_SUCCESS;
    }

    NTSTATUS ProcessCapture(SHORT* Frames, ULONG FrameCount) override {
        // The effective switch is not tested here: the stream was told through Enable and gets the
        // frames either way. Without a stream the frames pass unchanged and the call still
        // succeeds.
        if (m_pEffect && Frames)
            Fx()->ProcessInterleaved16(Frames, FrameCount, 1);
        return STATUS_SUCCESS;
    }

    // Read by tests.
    UCHAR Effective() const { return m_bEffective; }

private:
    UCHAR EffectiveFromSwitches() const {
        // Only the switch of the current mode counts: with the master and echo switches on and the
        // magic switch off, mode 0 gives 1 and mode 1 gives 0.
        const UCHAR sub = m_lMode == 1 ? m_bMagic : m_bEcho;
        return sub && m_bSwitch ? 1 : 0;
    }

    bool m_bHasEcho = false;
    bool m_bHasMagic = false;
    LONG m_lMode = 0;
    LONG m_lEchoGain = 0;
    LONG m_lPreset = mic_effect_node_detail::kDefaultPreset;
    UCHAR m_bSwitch = 0;
    UCHAR m_bEcho = 0;
    UCHAR m_bMagic = 0;
    // The value last handed to the stream's Enable.
    UCHAR m_bEffective = 0;
    UCHAR m_Request[8] = {};
    UCHAR m_bArmed = 0;
};

NTSTATUS CreateMicEffectNode(CKernelLibWaveCyclic* Miniport, ULONG Word0,
                             IEffectSettingNode** Out) {
    if (!Out || !Miniport || !Miniport->GetAdapter())
        return STATUS_INVALID_PARAMETER;
    *Out = nullptr;
    auto* node = new (NonPagedPool, CMicEffectNode::kTag) CMicEffectNode();
    if (!node)
        return STATUS_INSUFFICIENT_RESOURCES;
    IEffectSettingNode* iface = nullptr;
    // The reference taken here is what the caller receives through Out; on failure it is released
    // and Out stays null.
    node->NonDelegatingQueryInterface(IID_IEffectSettingNode, reinterpret_cast<PVOID*>(&iface));
    node->SetCapabilities(Word0);
    // Without a stream engine the index is 24 * 256 plus the stream index, so stream 2 gives 6146.
    node->SetRegistry(Miniport->GetAdapter()->GetDeviceObject(),
                      Miniport->GetStreamEngine() ? Miniport->RegistryIndex()
                                                  : LONG(24 * 256 + Miniport->GetStreamIndex()));
    // Runs Start, which reads the capabilities and the registry, so both had to be set first.
    const NTSTATUS status = node->AttachStream(Miniport->GetEffectFilter());
    if (!NT_SUCCESS(status)) {
        iface->Release();
        return status;
    }
    *Out = iface;
    return STATUS_SUCCESS;
}
