// CKernelLibWaveCyclic: the global reverb of a render filter (effect-settings id 4), with its
// registry values and the driver-wide choice between the two protocols of the mode word.
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/miniport/GlobalReverbPresetTable.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace wave_global_reverb_detail {

// Environments 0 to 27 are rows of the preset tables, and 28 stands for off. The three flag bits
// lie above the low byte, so a mode word can carry an environment and a flag together.
constexpr LONG kOffEnvironment = 28;
constexpr ULONG kEnableBit = 0x100;
constexpr ULONG kDisableBit = 0x200;
constexpr ULONG kNewModeBit = 0x400;
constexpr LONG kDefaultEnvironment = 1;

// Shared by every filter of the driver.
volatile UCHAR g_GlobalReverbNewMode = 0;

bool ValidRoomSize(LONG size) {
    return size >= 0 && size < LONG(kGlobalReverbRoomSizes);
}

}  // namespace wave_global_reverb_detail

UCHAR CKernelLibWaveCyclic::GlobalReverbNewMode() {
    return wave_global_reverb_detail::g_GlobalReverbNewMode;
}

void CKernelLibWaveCyclic::SetGlobalReverbNewMode(UCHAR Mode) {
    wave_global_reverb_detail::g_GlobalReverbNewMode = Mode ? 1 : 0;
}

// Takes over the caller's reference: there is no AddRef here, and the next call releases the
// pointer. Null just drops the present interface.
void CKernelLibWaveCyclic::SetGlobalReverbInterface(PUNKNOWN GlobalReverb) {
    if (m_pGlobalReverb)
        m_pGlobalReverb->Release();
    m_pGlobalReverb = GlobalReverb;
}

void CKernelLibWaveCyclic::LoadGlobalReverb() {
    namespace d = wave_global_reverb_detail;
    if (!m_pGlobalReverb)
        return;
    PDEVICE_OBJECT device = m_pAdapter ? m_pAdapter->GetDeviceObject() : nullptr;
    const LONG index = RegistryIndex();
    // These defaults are set before the reads because the read results are not checked, and they
    // stand when there is no device.
    LONG environment = d::kDefaultEnvironment;
    LONG room = 0;
    UCHAR enable = 0;
    if (device) {
        RegistryIndexedValueAccess(device, RegistryRead, &environment, sizeof environment,
                                   u"GlobalReverb", index);
        RegistryIndexedValueAccess(device, RegistryRead, &room, sizeof room, u"RoomSize", index);
        RegistryIndexedValueAccess(device, RegistryRead, &enable, sizeof enable, u"ReverbEnable",
                                   index);
    }
    // Stored values outside the tables load as the defaults.
    if (environment < 0 || environment > d::kOffEnvironment)
        environment = d::kDefaultEnvironment;
    if (!d::ValidRoomSize(room))
        room = 0;
    m_lReverbEnvironment = environment;
    m_lRoomSize = room;
    m_bGlobalReverbEnable = enable ? 1 : 0;
    // The flag is shared by the whole driver, so it starts cleared and is set again below only if
    // the stored value can be read.
    SetGlobalReverbNewMode(0);
    ApplyGlobalReverb();
    LONG levels[2] = {};
    if (device)
        RegistryIndexedValueAccess(device, RegistryRead, levels, sizeof levels, u"ReverbLevel",
                                   index);
    static_cast<IGlobalReverb*>(m_pGlobalReverb)->SetGlobalReverbPair(levels[0], levels[1]);
    UCHAR mode = 0;
    if (device &&
        NT_SUCCESS(RegistryValueAccess(device, RegistryRead, nullptr, u"GlobalReverbNewMode",
                                       REG_BINARY, &mode, sizeof mode)))
        SetGlobalReverbNewMode(mode);
}

// Sends the preset for the kept environment and room to the reverb, for example [0][5] with flags
// 2 for environment 5 in room 0. Off sends row 0 with flags 0.
void CKernelLibWaveCyclic::ApplyGlobalReverb() {
    namespace d = wave_global_reverb_detail;
    if (!m_pGlobalReverb)
        return;
    ULONG row = 0;
    ULONG flags = 0;
    if (m_lReverbEnvironment >= d::kOffEnvironment || m_lReverbEnvironment < 0 ||
        !m_bGlobalReverbEnable) {
        // Writes back to the member, so a later GET reports a reverb that is off even if the
        // enable byte had been set beside environment 28.
        m_bGlobalReverbEnable = 0;
    } else {
        row = ULONG(m_lReverbEnvironment);
        flags = 2;
    }
    const ULONG table = d::ValidRoomSize(m_lRoomSize) ? ULONG(m_lRoomSize) : 0;
    static_cast<IGlobalReverb*>(m_pGlobalReverb)
        ->SetGlobalReverb(&GlobalReverbPresetTable[table][row], flags);
}

NTSTATUS CKernelLibWaveCyclic::GlobalReverbProperty(ULONG Verb, ULONG* ModeWord, LONG* RoomSize) {
    namespace d = wave_global_reverb_detail;
    if (!ModeWord || !RoomSize)
        return STATUS_INVALID_PARAMETER;
    // Read for a GET as well, so a caller must initialise the word even when it only asks: both
    // flag bits together are refused for either verb.
    const ULONG word = *ModeWord;
    if ((word & d::kEnableBit) && (word & d::kDisableBit))
        return STATUS_INVALID_PARAMETER;
    if (Verb == 1) {
        const ULONG environment = ULONG(m_lReverbEnvironment);
        // For environment 5 the new protocol returns 0x105 when on and 0x205 when off. The old one
        // returns 5 or 28, so there the kept environment is hidden while the reverb is off.
        if (GlobalReverbNewMode())
            *ModeWord = environment | (m_bGlobalReverbEnable ? d::kEnableBit : d::kDisableBit);
        else
            *ModeWord = m_bGlobalReverbEnable ? environment : ULONG(d::kOffEnvironment);
        *RoomSize = m_lRoomSize;
        return STATUS_SUCCESS;
    }
    if (Verb != 2)
        return STATUS_INVALID_PARAMETER;
    const LONG room = *RoomSize;
    PDEVICE_OBJECT device = m_pAdapter ? m_pAdapter->GetDeviceObject() : nullptr;
    const LONG index = RegistryIndex();
    auto write = [&](PCWSTR name, void* value, ULONG bytes) {
        if (device)
            RegistryIndexedValueAccess(device, RegistryWrite, value, bytes, name, index);
    };
    // A SET starts in the old protocol: one that is refused from here on leaves the flag
    // cleared in memory (and the stored flag as it was).
    UCHAR newMode = 0;
    SetGlobalReverbNewMode(0);
    // This bit only selects the new protocol. The environment, the room and the other flags in the
    // word are not looked at.
    if (word & d::kNewModeBit) {
        newMode = 1;
    } else if (word & (d::kEnableBit | d::kDisableBit)) {
        // 0x205 keeps environment 5 with the reverb off. 28 is refused because in this form the
        // disable bit says off.
        const LONG environment = LONG(word & 0xFF);
        if (environment >= d::kOffEnvironment || !d::ValidRoomSize(room))
            return STATUS_INVALID_PARAMETER;
        newMode = 1;
        m_lReverbEnvironment = environment;
        m_lRoomSize = room;
        m_bGlobalReverbEnable = (word & d::kEnableBit) ? 1 : 0;
        write(u"GlobalReverb", &m_lReverbEnvironment, sizeof m_lReverbEnvironment);
        write(u"ReverbEnable", &m_bGlobalReverbEnable, sizeof m_bGlobalReverbEnable);
        write(u"RoomSize", &m_lRoomSize, sizeof m_lRoomSize);
        ApplyGlobalReverb();
    } else {
        const LONG value = LONG(word);
        if (value < 0 || !d::ValidRoomSize(room))
            return STATUS_INVALID_PARAMETER;
        // A repeat of the kept non-zero environment and room skips the writes and the reverb call,
        // but still reaches the mode flag at the end. Zero always goes through because it can also
        // mean resume.
        if (!(value == m_lReverbEnvironment && room == m_lRoomSize && value != 0)) {
            if (value == d::kOffEnvironment) {
                // The kept environment is left alone, so that a later 0 can bring it back.
                m_bGlobalReverbEnable = 0;
            } else {
                // With 5 kept and the reverb off, 0 turns it on again with 5. With the reverb
                // already on, or with 28 kept, 0 selects environment 0 itself.
                if (value != 0 || m_bGlobalReverbEnable ||
                    m_lReverbEnvironment == d::kOffEnvironment) {
                    m_lReverbEnvironment = value;
                    write(u"GlobalReverb", &m_lReverbEnvironment, sizeof m_lReverbEnvironment);
                }
                m_bGlobalReverbEnable = 1;
            }
            m_lRoomSize = room;
            write(u"ReverbEnable", &m_bGlobalReverbEnable, sizeof m_bGlobalReverbEnable);
            write(u"RoomSize", &m_lRoomSize, sizeof m_lRoomSize);
            ApplyGlobalReverb();
        }
    }
    // Reached only by an accepted SET; the stored copy is what LoadGlobalReverb reads back.
    SetGlobalReverbNewMode(newMode);
    if (device)
        RegistryValueAccess(device, RegistryWrite, nullptr, u"GlobalReverbNewMode", REG_BINARY,
                            &newMode, sizeof newMode);
    return STATUS_SUCCESS;
}
