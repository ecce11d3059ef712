/*
 * Plays sources through the shared render player on the rig's process and headset, and fills in
 * the device format from the miniport when the player reports none. PlayThroughPinZero only builds
 * the pin list and hands over to PlayThroughPins.
 */
#include "driver/miniport/tests/support/RenderPlayer.h"

#include "driver/miniport/KernelLibWaveCyclic.h"

namespace miniport_rig {

namespace {

// The render miniport's current format before the play (zeros when the rig saw none made).
WAVEFORMATEX MiniportFormat() {
    const std::vector<win_computer::SWaveFilter> filters = win_computer::WaveFilters();
    const win_computer::SWaveFilter* render =
        win_computer::FirstFilterOf(filters, KSCATEGORY_RENDER);
    // The filter's name serves as the suffix FindMiniport looks for.
    CKernelLibWaveCyclic* miniport = render ? CRig::FindMiniport(render->Name) : nullptr;
    return miniport ? miniport->GetCurrentFormat().Format : WAVEFORMATEX{};
}

}  // namespace

SPlayResult PlayThroughPinZero(CRig& rig, const WAVEFORMATEX& format,
                               const std::vector<HxAudioSource*>& sources, ULONG milliseconds,
                               bool realTime, bool playOpened) {
    std::vector<SPinSource> pins;
    // Several sources all go to pin 0 and share the caller's format by pointer.
    for (HxAudioSource* source : sources)
        pins.push_back({0, &format, source});
    return PlayThroughPins(rig, pins, milliseconds, realTime, playOpened);
}

SPlayResult PlayThroughPins(CRig& rig, const std::vector<SPinSource>& sources, ULONG milliseconds,
                            bool realTime, bool playOpened) {
    const WAVEFORMATEX before = MiniportFormat();
    SPlayResult result = win_computer::PlayThroughPins(rig.Process(), rig.Model().get(), sources,
                                                       milliseconds, realTime, playOpened);
    // A block align of zero marks a format that was not reported; a reported one is left alone.
    if (!result.Device.nBlockAlign)
        result.Device = before;
    return result;
}

}  // namespace miniport_rig
