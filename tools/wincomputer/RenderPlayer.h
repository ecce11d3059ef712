// Plays streams through render pin 0 of a started headset's render filter with the audio-engine
// stand-in and records what reaches the headset's OUT endpoint: the render path seen from
// outside, through kernel streaming and at the device.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <hxportcls.h>
#include <ksmedia.h>
#include <wdk/hxmachine.h>

#include "platform/usb/devices/UsbDeviceModel.h"

namespace win_computer {

struct SPlayResult {
    NTSTATUS Status = STATUS_SUCCESS;  // the first failure of opening or starting a stream
    WAVEFORMATEX Device = {};          // the device format as the render filter reports it
                                       // (zeros when it reports none)
    std::vector<UCHAR> DeviceBytes;    // every OUT packet, in order
    ULONG Gaps = 0;                    // (micro)frames without data once data had started
    ULONG Dropouts = 0;                // runs of such (micro)frames
    // KSAUDIO_POSITION of every stream after each period; PositionAhead when a play offset was
    // ever found beyond the write offset.
    std::vector<std::vector<KSAUDIO_POSITION>> Positions;
    bool PositionAhead = false;
    std::vector<NTSTATUS> StreamStatus;  // each stream's open and start, in the order given
    ULONG DeviceRate = 0;  // the rate the headset's OUT endpoint ran at (0 when none played)
    // The format the headset's OUT endpoint ran: its active alternate setting's channels and
    // subframe size at DeviceRate, the layout of DeviceBytes (zeros when none played).
    WAVEFORMATEX Running = {};
};

// Plays one stream per source, all in `format`, from the process, into the headset plugged, for
// `milliseconds`, in test time (the manual clock) or in real time; then stops and closes every
// stream. A stream that does not open or start stops the play, unless `playOpened`: then it is
// closed and the streams that started play on.
SPlayResult PlayThroughPinZero(HXPROCESS process, HxUsb::CUsbDeviceModel* model,
                               const WAVEFORMATEX& format,
                               const std::vector<HxAudioSource*>& sources, ULONG milliseconds,
                               bool realTime = false, bool playOpened = false);

// One stream of PlayThroughPins: the render pin, its format and where its data comes from.
struct SPinSource {
    ULONG Pin;
    const WAVEFORMATEX* Format;
    HxAudioSource* Source;
};
// The same with a pin and a format of each stream's own (render pin 2 takes S/PDIF formats);
// streams start in the order given.
SPlayResult PlayThroughPins(HXPROCESS process, HxUsb::CUsbDeviceModel* model,
                            const std::vector<SPinSource>& sources, ULONG milliseconds,
                            bool realTime = false, bool playOpened = false);

// Whether a render pin of the filter runs `f`: a pin created in the format and put into RUN,
// then closed (a pin may take a format at its creation that the pipe refuses to run). A format
// of more than two channels is tried as an extensible record too.
bool PinRuns(HXPROCESS process, const std::u16string& link, ULONG pin,
             const WAVEFORMATEXTENSIBLE& f);

// Runs a call that may wait for the bus (a pipe's stop waits for its transfers) on a thread that
// counts with the simulated computer's, moving the manual clock a millisecond only while
// everything, the call included, is blocked in a wait: a call that does not wait leaves the
// clock where it is, however slow the machine. On the real clock the call just runs.
void WhileClockRuns(const std::function<void()>& call);

}  // namespace win_computer
