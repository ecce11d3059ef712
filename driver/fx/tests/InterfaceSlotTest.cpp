// The interfaces are called by slot number across the driver, so each operation's slot is
// pinned here (from the member pointer's vtable offset, as g++ lays it out).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/IEffectFilter.h"
#include "driver/fx/interfaces/IDspNode.h"
#include "driver/fx/interfaces/IFilterHost.h"
#include "driver/fx/interfaces/IStreamDataSource.h"

namespace {

// Works out an operation's vtable slot from the bits of its member pointer. In the layout read
// here, a virtual member stores one plus the byte offset of its vtable entry, so with 8-byte
// pointers an operation in slot 3 holds 25, and (25 - 1) / 8 gives 3. The signature takes
// non-const members only, and an overloaded name could not be deduced.
template <class C, class R, class... A>
long SlotOf(R (C::*op)(A...)) {
    // The two words of a member pointer: ptr holds the function address or the tagged vtable
    // offset, and adj the correction to the this pointer. Only ptr matters for the slot.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // The copy below reads exactly these two words, so a member pointer of another size has to
    // stop the build rather than yield a wrong slot.
    static_assert(sizeof(op) == sizeof(rep));
    std::memcpy(&rep, &op, sizeof(rep));
    // Virtual members have the low bit set. A plain function's address is even, so it gets -1,
    // which matches no row because the expected slots start at 0.
    if ((rep.ptr & 1) == 0) {
        return -1;  // not virtual
    }
    return long((rep.ptr - 1) / sizeof(void*));
}

// One pinned operation: the printed name, the slot measured from the headers and the slot that
// callers rely on.
struct SlotRow {
    const char* name;
    long slot;
    long expected;
};

// Builds a row from one spelling of interface and operation, so the printed name cannot drift from
// the member that is measured.
#define SLOT(I, op, n) \
    { #I "::" #op, SlotOf(&I::op), n }

// The three IUnknown operations fill slots 0 to 2, so an interface's own operations start at 3.
// IEffectFilter is pinned slot by slot up to 39; for the smaller interfaces selected rows suffice
// to notice an insertion or removal, since that moves each later operation. Inserting one before
// SetSfxLevel, for example, would turn its 11 into 12.
const SlotRow kSlots[] = {
    SLOT(IUnknown, QueryInterface, 0),
    SLOT(IUnknown, AddRef, 1),
    SLOT(IUnknown, Release, 2),
    SLOT(IEffectFilter, OpenStreamManager, 3),
    SLOT(IEffectFilter, CloseStreamManager, 4),
    SLOT(IEffectFilter, Initialize, 5),
    SLOT(IEffectFilter, CreateStream, 6),
    SLOT(IEffectFilter, Render, 7),
    SLOT(IEffectFilter, SetOutputFormat, 8),
    SLOT(IEffectFilter, SetOutputFormatAndRate, 9),
    SLOT(IEffectFilter, SetChannelLevels, 10),
    SLOT(IEffectFilter, SetChannelMap, 11),
    SLOT(IEffectFilter, EffectFilterUnused12, 12),
    SLOT(IEffectFilter, OpenStreamManagerAgain, 13),
    SLOT(IEffectFilter, SetVSpeakerLevel, 14),
    SLOT(IEffectFilter, EffectFilterUnused15, 15),
    SLOT(IEffectFilter, CreateStereoInputA, 16),
    SLOT(IEffectFilter, GetChannelLevels, 17),
    SLOT(IEffectFilter, SetMixChannels, 18),
    SLOT(IEffectFilter, CreateEffectStream16Lite, 19),
    SLOT(IEffectFilter, SetEnvironment, 20),
    SLOT(IEffectFilter, SetEnvironmentTriple, 21),
    SLOT(IEffectFilter, SetChainOption, 22),
    SLOT(IEffectFilter, SetOutputSampleFormat, 23),
    SLOT(IEffectFilter, EnableLevelMeter, 24),
    SLOT(IEffectFilter, GetPeakLevels, 25),
    SLOT(IEffectFilter, SetLfeMute, 26),
    SLOT(IEffectFilter, SetVSpeakerBypass, 27),
    SLOT(IEffectFilter, CreateMultichannelStream, 28),
    SLOT(IEffectFilter, EnableDither, 29),
    SLOT(IEffectFilter, GetVersionRecord, 30),
    SLOT(IEffectFilter, SetProLogicGainOption, 31),
    SLOT(IEffectFilter, SetUpmixOption, 32),
    SLOT(IEffectFilter, EnableUpmix, 33),
    SLOT(IEffectFilter, SetHighRateSwitch, 34),
    SLOT(IEffectFilter, Set3dSourceFactor, 35),
    SLOT(IEffectFilter, CreateStereoStream, 36),
    SLOT(IEffectFilter, CreateStereoInputB, 37),
    SLOT(IEffectFilter, CreateEffectStream16, 38),
    SLOT(IEffectFilter, SetLevelCeilingDb, 39),
    SLOT(IStreamGraph, SetGraphWord0, 3),
    SLOT(IStreamGraph, SetGraphWord2, 5),
    SLOT(IGlobalReverb, SetGlobalReverb, 3),
    SLOT(IGlobalReverb, SetGlobalReverbPair, 4),
    SLOT(IFilterOption, SetFilterOption, 3),
    SLOT(ISpeakerPlacement, SetPlacementMode, 3),
    SLOT(ISpeakerPlacement, GetSpeakerGain, 6),
    SLOT(ISpeakerPlacement, SpeakerPlacementUnused8, 8),
    SLOT(IEqualizer, EnableEq, 3),
    SLOT(IEqualizer, SetChannelBandGain, 5),
    SLOT(IKaraoke, EnableKaraoke, 3),
    SLOT(IKaraoke, SetVocalFadingLevel, 7),
    SLOT(IProLogicIIx, SetProLogicParams, 3),
    SLOT(IProLogicIIx, ProLogicUnused5, 5),
    SLOT(IDolbyHeadphone, EnableDolbyHeadphone, 3),
    SLOT(IDolbyHeadphone, SetDolbyHeadphoneRoom, 4),
    SLOT(IDolbyHeadphoneV2, EnableDolbyHeadphoneV2, 3),
    SLOT(IDolbySpeakerVirtualizer, SetDolbySpeakerRoom, 4),
    SLOT(INeoPc, SetNeoParams, 3),
    SLOT(INeoPc, SetNeoExtra, 4),
    SLOT(IVirtualSpeaker, SetVSpeakerMode, 3),
    SLOT(IVirtualSpeaker, SetVSpeakerLevel, 4),
    SLOT(IVirtualSpeaker, SetVSpeakerDelays, 9),
    SLOT(ISmartVolume, SetSmartVolumeWordB, 4),
    SLOT(IGxEffect, Set3dSourceFactor, 3),
    SLOT(IGxEffect, Set3dSourceWord4, 6),
    SLOT(IGxEffect, Set3dSourceWord5, 8),
    SLOT(IEnhancementEffects, EnableVoiceClarity, 3),
    SLOT(IEnhancementEffects, EnableAudioBrilliant, 10),
    SLOT(IEnhancementEffects, SetAdaptiveVolumeB, 14),
    SLOT(IVirtualSurroundHp, SetHpFloatB, 7),
    SLOT(IVirtualSurroundSpk, SetSpkFloatB, 8),
    SLOT(IFilterOutputOptions, SetOutputOption2, 4),
    SLOT(ISfxEffect, EnableSfx, 3),
    SLOT(ISfxEffect, SetSfxLevel, 11),
    SLOT(IFilterHost, CreateRenderOutput, 3),
    SLOT(IFilterHost, NotifySpeakerConfig, 4),
    SLOT(IFilterHost, ProcessBlock, 5),
    SLOT(IDspNode, Reset, 3),
    SLOT(IDspNode, Stop, 4),
    SLOT(IDspNode, Process, 5),
    SLOT(IDspNode, QueuedFrames, 8),
    SLOT(IDspNode, SetWritePosition, 9),
    SLOT(IDspNode, HasRoom, 12),
    SLOT(IStreamDataSource, ReadFrames, 3),
    SLOT(IStreamDataSource, AttachControl, 4),
};

TEST(InterfaceSlotTest, EveryOperationSitsInItsSlot) {
    // EXPECT rather than ASSERT, so one run names each operation that moved; a single insertion
    // usually shows up as a run of rows that are off by one.
    for (const SlotRow& row : kSlots) {
        EXPECT_EQ(row.slot, row.expected) << row.name;
    }
}

}  // namespace
