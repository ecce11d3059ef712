// hx70-sim's effect-settings part: SETs and GETs of the wave filters' private effect settings
// through the user-mode kernel-streaming layer.
#pragma once

#include <string>
#include <vector>

#include <hxportcls.h>

#include "tools/wincomputer/WinComputer.h"

namespace hx70sim {

struct SEffectActions {
    std::vector<std::string> Sets;  // ID=W0,W1,... (32-bit words; a decimal point makes a float)
    std::vector<std::string> Gets;  // ID[:ITEM[:SUB]]
};

// Whether an id belongs to the capture filter (the microphone ids 9, 12, 18 and 19).
bool IsCaptureEffect(ULONG id);
// ID=W0,W1,...; false when the text is not that.
bool ParseEffect(const std::string& spec, ULONG* id, std::vector<ULONG>* words);
// A SET of the words on an open wave filter.
NTSTATUS SetEffect(CHxKsControl& ks, ULONG id, const std::vector<ULONG>& words);
// A GET of ID[, ITEM[, SUB]] (itemised ids armed first), the bytes the filter returned.
NTSTATUS GetEffect(CHxKsControl& ks, const std::vector<ULONG>& parts, std::vector<UCHAR>* bytes);
// The audio data ranges of a filter's pin (the pin's data-range GET), of every subformat; none
// when the filter answers no list.
std::vector<KSDATARANGE_AUDIO> PinAudioRanges(CHxKsControl& ks, ULONG pin);
// The GET that reads back what a SET of these words stored.
std::vector<ULONG> ReadBackOf(ULONG id, const std::vector<ULONG>& words);

// The SETs of --voice enc|bf|nr|off (ids 12, 18, 19); false for another word.
bool VoiceSets(const std::string& mode, std::vector<std::string>* sets);

// Runs the SETs, then the GETs, printing each status and the bytes: the microphone ids 9, 12,
// 18 and 19 on the first capture wave filter, the others on the first render wave filter; 1
// when a request could not be made or was refused.
int RunEffectActions(win_computer::CComputer& computer, const SEffectActions& actions);

}  // namespace hx70sim
